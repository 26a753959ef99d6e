/*
 * Declares the state types, the 64-bit mask type and the AtkStateSet instance. A set is one mask,
 * with each state at the bit given by its enum value.
 */
#ifndef ATK_STATE_SET_H
#define ATK_STATE_SET_H

#include <atk/atkobject.h>

G_BEGIN_DECLS

typedef enum
{
  /* Value 0 and bit 0; also what name lookup returns for an unknown name. */
  ATK_STATE_INVALID,
  ATK_STATE_ACTIVE,
  ATK_STATE_ARMED,
  ATK_STATE_BUSY,
  ATK_STATE_CHECKED,
  ATK_STATE_DEFUNCT,
  ATK_STATE_EDITABLE,
  ATK_STATE_ENABLED,
  ATK_STATE_EXPANDABLE,
  ATK_STATE_EXPANDED,
  ATK_STATE_FOCUSABLE,
  ATK_STATE_FOCUSED,
  ATK_STATE_HORIZONTAL,
  ATK_STATE_ICONIFIED,
  ATK_STATE_MODAL,
  ATK_STATE_MULTI_LINE,
  ATK_STATE_MULTISELECTABLE,
  ATK_STATE_OPAQUE,
  ATK_STATE_PRESSED,
  ATK_STATE_RESIZABLE,
  ATK_STATE_SELECTABLE,
  ATK_STATE_SELECTED,
  ATK_STATE_SENSITIVE,
  ATK_STATE_SHOWING,
  ATK_STATE_SINGLE_LINE,
  ATK_STATE_STALE,
  ATK_STATE_TRANSIENT,
  ATK_STATE_VERTICAL,
  ATK_STATE_VISIBLE,
  ATK_STATE_MANAGES_DESCENDANTS,
  ATK_STATE_INDETERMINATE,
  ATK_STATE_TRUNCATED,
  ATK_STATE_REQUIRED,
  ATK_STATE_INVALID_ENTRY,
  ATK_STATE_SUPPORTS_AUTOCOMPLETION,
  ATK_STATE_SELECTABLE_TEXT,
  ATK_STATE_DEFAULT,
  ATK_STATE_ANIMATED,
  ATK_STATE_VISITED,
  /* A count, not a state. atkstateset.c asserts it is at most 64 so every state fits the mask. */
  ATK_STATE_LAST_DEFINED
} AtkStateType;

typedef guint64 AtkState;

const gchar *atk_state_type_get_name (AtkStateType type);
AtkStateType atk_state_type_for_name (const gchar *name);

#define ATK_TYPE_STATE_SET         (atk_state_set_get_type ())
#define ATK_STATE_SET(obj)         (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_STATE_SET, AtkStateSet))
#define ATK_IS_STATE_SET(obj)      (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_STATE_SET))

typedef struct _AtkStateSetClass AtkStateSetClass;

struct _AtkStateSet
{
  GObject parent;
  /* Bit n is set while state n is present; 0 is the empty set. */
  AtkState states;
};

struct _AtkStateSetClass
{
  GObjectClass parent;
};

GType        atk_state_set_get_type        (void);
AtkStateSet *atk_state_set_new             (void);
gboolean     atk_state_set_is_empty        (AtkStateSet *set);
gboolean     atk_state_set_add_state       (AtkStateSet *set, AtkStateType type);
void         atk_state_set_add_states      (AtkStateSet *set, AtkStateType *types, gint n_types);
void         atk_state_set_clear_states    (AtkStateSet *set);
gboolean     atk_state_set_contains_state  (AtkStateSet *set, AtkStateType type);
gboolean     atk_state_set_contains_states (AtkStateSet *set, AtkStateType *types, gint n_types);
gboolean     atk_state_set_remove_state    (AtkStateSet *set, AtkStateType type);

G_END_DECLS

#endif
