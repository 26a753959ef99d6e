/*
 * Names the state types and implements AtkStateSet. The set keeps its states as bits of one 64-bit
 * mask, with state n at bit n, so adding, removing and testing are single bit operations. Invalid
 * state numbers are rejected before any shift.
 */
#include <string.h>
#include "atk.h"

/* Indexed by AtkStateType: entry n must name enum value n in the header. */
static const gchar *const state_names[ATK_STATE_LAST_DEFINED] = {
  "invalid", "active", "armed", "busy", "checked", "defunct", "editable", "enabled",
  "expandable", "expanded", "focusable", "focused", "horizontal", "iconified", "modal",
  "multi-line", "multiselectable", "opaque", "pressed", "resizable", "selectable",
  "selected", "sensitive", "showing", "single-line", "stale", "transient", "vertical",
  "visible", "manages-descendants", "indeterminate", "truncated", "required",
  "invalid-entry", "supports-autocompletion", "selectable-text", "default", "animated",
  "visited"
};

/* One bit per state; the bitmask must be able to hold them all. */
G_STATIC_ASSERT (ATK_STATE_LAST_DEFINED <= 64);

const gchar *
atk_state_type_get_name (AtkStateType type)
{
  /* The guint cast rejects negative values and values from ATK_STATE_LAST_DEFINED up in one
     comparison. */
  if ((guint) type < ATK_STATE_LAST_DEFINED)
    return state_names[type];
  return NULL;
}

AtkStateType
atk_state_type_for_name (const gchar *name)
{
  guint i;

  g_return_val_if_fail (name != NULL, ATK_STATE_INVALID);
  /* Unknown names give ATK_STATE_INVALID, the same result as "invalid". */
  for (i = 0; i < ATK_STATE_LAST_DEFINED; i++)
    if (strcmp (name, state_names[i]) == 0)
      return i;
  return ATK_STATE_INVALID;
}

/* GObject zero-fills a new instance, so the empty init functions leave states at 0, the empty set. */
G_DEFINE_TYPE (AtkStateSet, atk_state_set, G_TYPE_OBJECT)

static void
atk_state_set_init (AtkStateSet *set)
{
}

static void
atk_state_set_class_init (AtkStateSetClass *klass)
{
}

/* The value is cast to the 64-bit AtkState before the shift. ATK_STATE_VISITED (38) becomes bit
   38, past the width of a 32-bit int. */
#define BIT(type) (((AtkState) 1) << (type))
/* Guards every shift: shifting by 64 or more is undefined. */
#define VALID(type) ((guint) (type) < ATK_STATE_LAST_DEFINED)

AtkStateSet *
atk_state_set_new (void)
{
  return g_object_new (ATK_TYPE_STATE_SET, NULL);
}

gboolean
atk_state_set_is_empty (AtkStateSet *set)
{
  g_return_val_if_fail (ATK_IS_STATE_SET (set), FALSE);
  return set->states == 0;
}

gboolean
atk_state_set_add_state (AtkStateSet *set, AtkStateType type)
{
  g_return_val_if_fail (ATK_IS_STATE_SET (set), FALSE);
  g_return_val_if_fail (VALID (type), FALSE);
  /* The result reports a change, not membership: adding a state that is already present returns
     FALSE. */
  if (set->states & BIT (type))
    return FALSE;
  set->states |= BIT (type);
  return TRUE;
}

void
atk_state_set_add_states (AtkStateSet *set, AtkStateType *types, gint n_types)
{
  gint i;

  /* Each entry is checked on its own, so invalid ones are skipped while the rest are added. A
     count of 0 or less adds nothing. */
  for (i = 0; i < n_types; i++)
    atk_state_set_add_state (set, types[i]);
}

void
atk_state_set_clear_states (AtkStateSet *set)
{
  g_return_if_fail (ATK_IS_STATE_SET (set));
  set->states = 0;
}

gboolean
atk_state_set_contains_state (AtkStateSet *set, AtkStateType type)
{
  g_return_val_if_fail (ATK_IS_STATE_SET (set), FALSE);
  /* An invalid type gives FALSE, without the warning add_state would print. */
  return VALID (type) && (set->states & BIT (type)) != 0;
}

gboolean
atk_state_set_contains_states (AtkStateSet *set, AtkStateType *types, gint n_types)
{
  gint i;

  /* An empty list gives TRUE. */
  for (i = 0; i < n_types; i++)
    if (!atk_state_set_contains_state (set, types[i]))
      return FALSE;
  return TRUE;
}

gboolean
atk_state_set_remove_state (AtkStateSet *set, AtkStateType type)
{
  g_return_val_if_fail (ATK_IS_STATE_SET (set), FALSE);
  /* Invalid or absent states give FALSE and leave the mask untouched. */
  if (!VALID (type) || !(set->states & BIT (type)))
    return FALSE;
  set->states &= ~BIT (type);
  return TRUE;
}
