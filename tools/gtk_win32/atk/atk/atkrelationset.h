/*
 * Declares the relation types and their name lookups, the GObject cast and type-check macros, the
 * AtkRelation and AtkRelationSet instance structs, and the functions that atkrelation.c
 * implements. A relation is a type plus non-owned targets. A set owns its relations, and the
 * atk_object_* helpers reach an object's set to add or drop one target.
 */
#ifndef ATK_RELATION_SET_H
#define ATK_RELATION_SET_H

#include <atk/atkobject.h>

G_BEGIN_DECLS

typedef enum
{
  /* Zero, and also the value that name lookup and the type getter return on failure. */
  ATK_RELATION_NULL = 0,
  ATK_RELATION_CONTROLLED_BY,
  ATK_RELATION_CONTROLLER_FOR,
  ATK_RELATION_LABEL_FOR,
  ATK_RELATION_LABELLED_BY,
  ATK_RELATION_MEMBER_OF,
  ATK_RELATION_NODE_CHILD_OF,
  ATK_RELATION_FLOWS_TO,
  ATK_RELATION_FLOWS_FROM,
  ATK_RELATION_SUBWINDOW_OF,
  ATK_RELATION_EMBEDS,
  ATK_RELATION_EMBEDDED_BY,
  ATK_RELATION_POPUP_FOR,
  ATK_RELATION_PARENT_WINDOW_OF,
  ATK_RELATION_DESCRIBED_BY,
  ATK_RELATION_DESCRIPTION_FOR,
  ATK_RELATION_NODE_PARENT_OF,
  /* A count, not a relation: it sizes the name table. New types go above it and need a name at the
     same index. */
  ATK_RELATION_LAST_DEFINED
} AtkRelationType;

const gchar *   atk_relation_type_get_name (AtkRelationType type);
AtkRelationType atk_relation_type_for_name (const gchar *name);

#define ATK_TYPE_RELATION         (atk_relation_get_type ())
#define ATK_RELATION(obj)         (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_RELATION, AtkRelation))
#define ATK_IS_RELATION(obj)      (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_RELATION))

#define ATK_TYPE_RELATION_SET     (atk_relation_set_get_type ())
#define ATK_RELATION_SET(obj)     (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_RELATION_SET, AtkRelationSet))
#define ATK_IS_RELATION_SET(obj)  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_RELATION_SET))

typedef struct _AtkRelation           AtkRelation;
typedef struct _AtkRelationClass      AtkRelationClass;
typedef struct _AtkRelationSetClass   AtkRelationSetClass;

struct _AtkRelation
{
  GObject parent;
  GPtrArray *target;           /* AtkObject*, weak: a target that dies leaves */
  /* One of the values above; fixed at creation, with no setter. */
  AtkRelationType relationship;
};

struct _AtkRelationClass
{
  GObjectClass parent;
};

struct _AtkRelationSet
{
  GObject parent;
  /* Holds one reference per relation, released on removal or when the set is finalized. */
  GPtrArray *relations;        /* AtkRelation*, owned */
};

struct _AtkRelationSetClass
{
  GObjectClass parent;
};

GType           atk_relation_get_type              (void);
AtkRelation *   atk_relation_new                   (AtkObject **targets, gint n_targets,
                                                    AtkRelationType relationship);
AtkRelationType atk_relation_get_relation_type     (AtkRelation *relation);
/* The internal array, not a copy. */
GPtrArray *     atk_relation_get_target            (AtkRelation *relation);
void            atk_relation_add_target            (AtkRelation *relation, AtkObject *target);
gboolean        atk_relation_remove_target         (AtkRelation *relation, AtkObject *target);

GType           atk_relation_set_get_type          (void);
AtkRelationSet *atk_relation_set_new               (void);
gboolean        atk_relation_set_contains          (AtkRelationSet *set,
                                                    AtkRelationType relationship);
void            atk_relation_set_add               (AtkRelationSet *set, AtkRelation *relation);
void            atk_relation_set_remove            (AtkRelationSet *set, AtkRelation *relation);
gint            atk_relation_set_get_n_relations   (AtkRelationSet *set);
/* Borrowed. NULL for a negative index or one past the end. */
AtkRelation *   atk_relation_set_get_relation      (AtkRelationSet *set, gint i);
AtkRelation *   atk_relation_set_get_relation_by_type (AtkRelationSet *set,
                                                       AtkRelationType relationship);
/* Adds to the first relation of that type if there is one; otherwise creates a relation and gives
   it to the set. */
void            atk_relation_set_add_relation_by_type (AtkRelationSet *set,
                                                       AtkRelationType relationship,
                                                       AtkObject *target);

/* FALSE when the object gives no relation set or an argument is not an AtkObject. */
gboolean        atk_object_add_relationship        (AtkObject *object,
                                                    AtkRelationType relationship,
                                                    AtkObject *target);
gboolean        atk_object_remove_relationship     (AtkObject *object,
                                                    AtkRelationType relationship,
                                                    AtkObject *target);

G_END_DECLS

#endif
