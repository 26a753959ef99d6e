/* A small ATK: the part of the accessibility toolkit's interface that GTK+ 2
 * uses. GTK+ 2 on Windows has no screen-reader bridge, so the library only
 * has to link and behave as a correct set of GObject types. */
#ifndef ATK_H
#define ATK_H

#define __ATK_H_INSIDE__

#include <atk/atkobject.h>
#include <atk/atkstateset.h>
#include <atk/atkrelationset.h>
#include <atk/atkregistry.h>
#include <atk/atkinterfaces.h>
#include <atk/atkutil.h>

#undef __ATK_H_INSIDE__

#endif
