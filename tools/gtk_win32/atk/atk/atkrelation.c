/*
 * Names the relation types and implements two GObject types: AtkRelation, which is one relation
 * type plus a list of target AtkObjects, and AtkRelationSet, a list of relations. Relations do not
 * reference their targets. A weak-reference callback (target_gone) drops a target when it is
 * finalized, and finalize removes the callbacks that are still attached. A set holds one reference
 * per relation. atk_object_add_relationship fetches an object's set with a reference, then either
 * adds the target to the first relation of that type or creates a relation and gives it to the
 * set.
 */
#include <string.h>
#include "atk.h"

/* Indexed by AtkRelationType, so entry n must name enum value n in the header. A new type needs
   its name at the same position. The array is sized by ATK_RELATION_LAST_DEFINED, so that value is
   not itself a valid index. */
static const gchar *const relation_names[ATK_RELATION_LAST_DEFINED] = {
  "null", "controlled-by", "controller-for", "label-for", "labelled-by", "member-of",
  "node-child-of", "flows-to", "flows-from", "subwindow-of", "embeds", "embedded-by",
  "popup-for", "parent-window-of", "described-by", "description-for", "node-parent-of"
};

const gchar *
atk_relation_type_get_name (AtkRelationType type)
{
  /* Casting to guint turns a negative value into a huge one, so one comparison rejects both ends:
     -1 and ATK_RELATION_LAST_DEFINED both give NULL. */
  if ((guint) type < ATK_RELATION_LAST_DEFINED)
    return relation_names[type];
  return NULL;
}

AtkRelationType
atk_relation_type_for_name (const gchar *name)
{
  guint i;

  g_return_val_if_fail (name != NULL, ATK_RELATION_NULL);
  /* Linear, exact and case-sensitive. "labelled-by" gives 4 (ATK_RELATION_LABELLED_BY). An unknown
     name gives ATK_RELATION_NULL, the same result as "null". */
  for (i = 0; i < ATK_RELATION_LAST_DEFINED; i++)
    if (strcmp (name, relation_names[i]) == 0)
      return i;
  return ATK_RELATION_NULL;
}

/* Defines atk_relation_get_type and atk_relation_parent_class, which finalize chains to. */
G_DEFINE_TYPE (AtkRelation, atk_relation, G_TYPE_OBJECT)

static void
target_gone (gpointer data, GObject *where_the_object_was)
{
  /* GObject calls this while a target is being finalized. It removes the first matching pointer,
     and add_target keeps each pointer at most once. */
  AtkRelation *relation = data;

  g_ptr_array_remove (relation->target, where_the_object_was);
}

static void
atk_relation_init (AtkRelation *relation)
{
  /* Created with no free function, because the relation does not own its targets. */
  relation->target = g_ptr_array_new ();
}

static void
atk_relation_finalize (GObject *object)
{
  AtkRelation *relation = ATK_RELATION (object);
  guint i;

  /* The weak references must go before the array is freed. Otherwise a target that dies later
     would call target_gone with a freed relation. */
  for (i = 0; i < relation->target->len; i++)
    g_object_weak_unref (g_ptr_array_index (relation->target, i), target_gone, relation);
  g_ptr_array_free (relation->target, TRUE);
  G_OBJECT_CLASS (atk_relation_parent_class)->finalize (object);
}

static void
atk_relation_class_init (AtkRelationClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = atk_relation_finalize;
}

AtkRelation *
atk_relation_new (AtkObject **targets, gint n_targets, AtkRelationType relationship)
{
  AtkRelation *relation;
  gint i;

  /* A negative count is rejected and zero gives an empty relation; with zero, targets is never
     read. Each target goes through add_target, so duplicates collapse. The caller owns the
     returned reference. */
  g_return_val_if_fail (n_targets >= 0, NULL);
  relation = g_object_new (ATK_TYPE_RELATION, NULL);
  relation->relationship = relationship;
  for (i = 0; i < n_targets; i++)
    atk_relation_add_target (relation, targets[i]);
  return relation;
}

AtkRelationType
atk_relation_get_relation_type (AtkRelation *relation)
{
  g_return_val_if_fail (ATK_IS_RELATION (relation), ATK_RELATION_NULL);
  return relation->relationship;
}

/* Returns the live internal array, not a copy. It shrinks when targets die or are removed, and the
   caller must not free it. */
GPtrArray *
atk_relation_get_target (AtkRelation *relation)
{
  g_return_val_if_fail (ATK_IS_RELATION (relation), NULL);
  return relation->target;
}

void
atk_relation_add_target (AtkRelation *relation, AtkObject *target)
{
  guint i;

  g_return_if_fail (ATK_IS_RELATION (relation));
  g_return_if_fail (ATK_IS_OBJECT (target));
  /* A target already present is ignored, so at most one weak reference is ever attached per
     target. check_main relies on this when it adds the same relationship twice. */
  for (i = 0; i < relation->target->len; i++)
    if (g_ptr_array_index (relation->target, i) == target)
      return;
  g_ptr_array_add (relation->target, target);
  g_object_weak_ref (G_OBJECT (target), target_gone, relation);
}

gboolean
atk_relation_remove_target (AtkRelation *relation, AtkObject *target)
{
  g_return_val_if_fail (ATK_IS_RELATION (relation), FALSE);
  /* The weak reference is dropped only for a target that was actually found and removed, which
     matches the one reference add_target attached. */
  if (!g_ptr_array_remove (relation->target, target))
    return FALSE;
  g_object_weak_unref (G_OBJECT (target), target_gone, relation);
  return TRUE;
}

G_DEFINE_TYPE (AtkRelationSet, atk_relation_set, G_TYPE_OBJECT)

static void
atk_relation_set_init (AtkRelationSet *set)
{
  /* The free function makes removal and set finalization drop the set's reference on each
     relation. */
  set->relations = g_ptr_array_new_with_free_func (g_object_unref);
}

static void
atk_relation_set_finalize (GObject *object)
{
  g_ptr_array_free (ATK_RELATION_SET (object)->relations, TRUE);
  G_OBJECT_CLASS (atk_relation_set_parent_class)->finalize (object);
}

static void
atk_relation_set_class_init (AtkRelationSetClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = atk_relation_set_finalize;
}

AtkRelationSet *
atk_relation_set_new (void)
{
  return g_object_new (ATK_TYPE_RELATION_SET, NULL);
}

gboolean
atk_relation_set_contains (AtkRelationSet *set, AtkRelationType relationship)
{
  /* TRUE when at least one relation of that type is present. */
  return atk_relation_set_get_relation_by_type (set, relationship) != NULL;
}

void
atk_relation_set_add (AtkRelationSet *set, AtkRelation *relation)
{
  g_return_if_fail (ATK_IS_RELATION_SET (set));
  g_return_if_fail (ATK_IS_RELATION (relation));
  /* Only the same pointer counts as a duplicate, and the reference is taken only when the relation
     is actually added. Two distinct relations of one type are both accepted. */
  if (g_ptr_array_find (set->relations, relation, NULL))
    return;
  g_ptr_array_add (set->relations, g_object_ref (relation));
}

void
atk_relation_set_remove (AtkRelationSet *set, AtkRelation *relation)
{
  g_return_if_fail (ATK_IS_RELATION_SET (set));
  /* Through the free function this drops the set's reference, so the relation is finalized if
     nobody else holds one. An absent relation is a no-op. */
  g_ptr_array_remove (set->relations, relation);
}

gint
atk_relation_set_get_n_relations (AtkRelationSet *set)
{
  g_return_val_if_fail (ATK_IS_RELATION_SET (set), 0);
  return set->relations->len;
}

AtkRelation *
atk_relation_set_get_relation (AtkRelationSet *set, gint i)
{
  g_return_val_if_fail (ATK_IS_RELATION_SET (set), NULL);
  g_return_val_if_fail (i >= 0, NULL);
  /* An index past the end gives NULL. The returned relation is borrowed: no reference is added. */
  if ((guint) i >= set->relations->len)
    return NULL;
  return g_ptr_array_index (set->relations, i);
}

AtkRelation *
atk_relation_set_get_relation_by_type (AtkRelationSet *set, AtkRelationType relationship)
{
  guint i;

  g_return_val_if_fail (ATK_IS_RELATION_SET (set), NULL);
  /* Returns the first match in insertion order, borrowed. */
  for (i = 0; i < set->relations->len; i++)
    {
      AtkRelation *relation = g_ptr_array_index (set->relations, i);
      if (relation->relationship == relationship)
        return relation;
    }
  return NULL;
}

void
atk_relation_set_add_relation_by_type (AtkRelationSet *set, AtkRelationType relationship,
                                       AtkObject *target)
{
  AtkRelation *relation;

  g_return_if_fail (ATK_IS_RELATION_SET (set));
  g_return_if_fail (ATK_IS_OBJECT (target));
  relation = atk_relation_set_get_relation_by_type (set, relationship);
  if (relation)
    {
      atk_relation_add_target (relation, target);
      return;
    }
  /* &target acts as a one-element array. The new relation's own reference plus the set's reference
     make two, and the unref below leaves the set as the only owner. */
  relation = atk_relation_new (&target, 1, relationship);
  atk_relation_set_add (set, relation);
  g_object_unref (relation);
}

gboolean
atk_object_add_relationship (AtkObject *object, AtkRelationType relationship,
                             AtkObject *target)
{
  AtkRelationSet *set;

  g_return_val_if_fail (ATK_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (ATK_IS_OBJECT (target), FALSE);
  /* atk_object_ref_relation_set returns a reference, dropped below. A NULL set means nothing can
     be recorded, so the call returns FALSE. */
  set = atk_object_ref_relation_set (object);
  if (set == NULL)
    return FALSE;
  atk_relation_set_add_relation_by_type (set, relationship, target);
  g_object_unref (set);
  return TRUE;
}

gboolean
atk_object_remove_relationship (AtkObject *object, AtkRelationType relationship,
                                AtkObject *target)
{
  AtkRelationSet *set;
  AtkRelation *relation;
  gboolean removed = FALSE;

  g_return_val_if_fail (ATK_IS_OBJECT (object), FALSE);
  set = atk_object_ref_relation_set (object);
  if (set == NULL)
    return FALSE;
  /* Only the first relation of the type is searched. Any other target is left in place. */
  relation = atk_relation_set_get_relation_by_type (set, relationship);
  if (relation)
    {
      removed = atk_relation_remove_target (relation, target);
      /* Also runs when the target was absent, so a relation of this type that is already empty is
         dropped too. Afterwards atk_relation_set_contains reports FALSE for the type. */
      if (relation->target->len == 0)
        atk_relation_set_remove (set, relation);
    }
  g_object_unref (set);
  return removed;
}
