/*
 * Declares the coordinate kinds, the focus-listener callback type, the focus-tracker functions and
 * the toolkit and version queries.
 */
#ifndef ATK_UTIL_H
#define ATK_UTIL_H

#include <atk/atkobject.h>

G_BEGIN_DECLS

typedef enum
{
  ATK_XY_SCREEN,
  ATK_XY_WINDOW
} AtkCoordType;

typedef void (*AtkEventListener) (AtkObject *obj);

guint        atk_add_focus_tracker     (AtkEventListener focus_tracker);
void         atk_remove_focus_tracker  (guint tracker_id);
void         atk_focus_tracker_notify  (AtkObject *object);
AtkObject *  atk_get_focus_object      (void);
const gchar *atk_get_toolkit_name      (void);
const gchar *atk_get_toolkit_version   (void);
const gchar *atk_get_version           (void);

G_END_DECLS

#endif
