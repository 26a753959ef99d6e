/*
 * Registers the GTypes of the Component, Action, Image, Selection and Text interfaces and
 * implements their public wrappers. Each wrapper first checks that the instance implements the
 * interface, answering an error value through g_return_val_if_fail otherwise. It then calls the
 * matching vtable slot, or returns a fallback when that slot is NULL. Getters with output pointers
 * set each non-NULL output to -1 before the check, so a failed check, or an empty slot with no
 * fallback, leaves -1 there. Component position and size fall back to get_extents when their own
 * slots are empty.
 */
#include "atk.h"

/* Registers the interface type once, thread-safely through g_once_init_enter and
   g_once_init_leave, under the name "Atk" plus Name, with a vtable the size of the matching Iface
   struct. No default init is given, so each slot starts NULL until an implementor fills it. */
#define DEFINE_IFACE_TYPE(Name, name)                                                    \
  GType atk_##name##_get_type (void)                                                     \
  {                                                                                      \
    static GType type;                                                                   \
    if (g_once_init_enter (&type))                                                       \
      g_once_init_leave (&type, g_type_register_static_simple (                          \
          G_TYPE_INTERFACE, g_intern_static_string ("Atk" #Name),                        \
          sizeof (Atk##Name##Iface), NULL, 0, NULL, 0));                                 \
    return type;                                                                         \
  }

DEFINE_IFACE_TYPE (Component, component)
DEFINE_IFACE_TYPE (Action, action)
DEFINE_IFACE_TYPE (Image, image)
DEFINE_IFACE_TYPE (Selection, selection)
DEFINE_IFACE_TYPE (Text, text)

/* Each wrapper checks the instance, then answers the "not provided" value
 * when the implementation leaves the slot empty. */
#define CALL(IFACE_OF, obj, slot, fallback, ...)                                          \
  (IFACE_OF (obj)->slot ? IFACE_OF (obj)->slot (__VA_ARGS__) : (fallback))

gboolean
atk_component_contains (AtkComponent *c, gint x, gint y, AtkCoordType coord_type)
{
  g_return_val_if_fail (ATK_IS_COMPONENT (c), FALSE);
  /* A component without a contains slot reports that no point is inside it. */
  return CALL (ATK_COMPONENT_GET_IFACE, c, contains, FALSE, c, x, y, coord_type);
}

AtkObject *
atk_component_ref_accessible_at_point (AtkComponent *c, gint x, gint y,
                                       AtkCoordType coord_type)
{
  g_return_val_if_fail (ATK_IS_COMPONENT (c), NULL);
  /* NULL when the slot is empty, the same answer as no child at that point; the wrapper takes no
     extra reference of its own. */
  return CALL (ATK_COMPONENT_GET_IFACE, c, ref_accessible_at_point, NULL, c, x, y,
               coord_type);
}

void
atk_component_get_extents (AtkComponent *c, gint *x, gint *y, gint *width, gint *height,
                           AtkCoordType coord_type)
{
  /* Scratch targets for outputs the caller passed as NULL, so a get_extents implementation may
     write all four without checking. */
  gint dx, dy, dw, dh;
  AtkComponentIface *iface;

  /* Outputs are preset before the instance check, so a caller sees -1 both when the check fails
     and when the slot is empty. */
  if (x) *x = -1;
  if (y) *y = -1;
  if (width) *width = -1;
  if (height) *height = -1;
  g_return_if_fail (ATK_IS_COMPONENT (c));
  iface = ATK_COMPONENT_GET_IFACE (c);
  if (iface->get_extents)
    iface->get_extents (c, x ? x : &dx, y ? y : &dy, width ? width : &dw,
                        height ? height : &dh, coord_type);
}

void
atk_component_get_position (AtkComponent *c, gint *x, gint *y, AtkCoordType coord_type)
{
  AtkComponentIface *iface;

  if (x) *x = -1;
  if (y) *y = -1;
  g_return_if_fail (ATK_IS_COMPONENT (c));
  iface = ATK_COMPONENT_GET_IFACE (c);
  /* Without its own slot, a component's position comes from get_extents with width and height
     NULL, which the scratch variables there absorb. */
  if (iface->get_position)
    iface->get_position (c, x, y, coord_type);
  else
    atk_component_get_extents (c, x, y, NULL, NULL, coord_type);
}

void
atk_component_get_size (AtkComponent *c, gint *width, gint *height)
{
  AtkComponentIface *iface;

  if (width) *width = -1;
  if (height) *height = -1;
  g_return_if_fail (ATK_IS_COMPONENT (c));
  iface = ATK_COMPONENT_GET_IFACE (c);
  /* get_size takes no coordinate type, so the fallback to get_extents passes ATK_XY_WINDOW and
     keeps only width and height. */
  if (iface->get_size)
    iface->get_size (c, width, height);
  else
    atk_component_get_extents (c, NULL, NULL, width, height, ATK_XY_WINDOW);
}

gboolean
atk_component_grab_focus (AtkComponent *c)
{
  g_return_val_if_fail (ATK_IS_COMPONENT (c), FALSE);
  return CALL (ATK_COMPONENT_GET_IFACE, c, grab_focus, FALSE, c);
}

AtkLayer
atk_component_get_layer (AtkComponent *c)
{
  g_return_val_if_fail (ATK_IS_COMPONENT (c), ATK_LAYER_INVALID);
  /* A failed check answers ATK_LAYER_INVALID, while a component without get_layer is reported on
     ATK_LAYER_WIDGET. */
  return CALL (ATK_COMPONENT_GET_IFACE, c, get_layer, ATK_LAYER_WIDGET, c);
}

gboolean
atk_action_do_action (AtkAction *a, gint i)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), FALSE);
  return CALL (ATK_ACTION_GET_IFACE, a, do_action, FALSE, a, i);
}

gint
atk_action_get_n_actions (AtkAction *a)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), 0);
  /* A missing slot counts as 0 actions, so a loop from 0 to the count does nothing. */
  return CALL (ATK_ACTION_GET_IFACE, a, get_n_actions, 0, a);
}

const gchar *
atk_action_get_description (AtkAction *a, gint i)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), NULL);
  /* The description pointer comes straight from the implementation; the wrapper neither copies nor
     frees it. */
  return CALL (ATK_ACTION_GET_IFACE, a, get_description, NULL, a, i);
}

const gchar *
atk_action_get_name (AtkAction *a, gint i)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), NULL);
  return CALL (ATK_ACTION_GET_IFACE, a, get_name, NULL, a, i);
}

const gchar *
atk_action_get_keybinding (AtkAction *a, gint i)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), NULL);
  return CALL (ATK_ACTION_GET_IFACE, a, get_keybinding, NULL, a, i);
}

gboolean
atk_action_set_description (AtkAction *a, gint i, const gchar *desc)
{
  g_return_val_if_fail (ATK_IS_ACTION (a), FALSE);
  return CALL (ATK_ACTION_GET_IFACE, a, set_description, FALSE, a, i, desc);
}

const gchar *
atk_image_get_image_description (AtkImage *image)
{
  g_return_val_if_fail (ATK_IS_IMAGE (image), NULL);
  return CALL (ATK_IMAGE_GET_IFACE, image, get_image_description, NULL, image);
}

gboolean
atk_image_set_image_description (AtkImage *image, const gchar *description)
{
  g_return_val_if_fail (ATK_IS_IMAGE (image), FALSE);
  return CALL (ATK_IMAGE_GET_IFACE, image, set_image_description, FALSE, image,
               description);
}

void
atk_image_get_image_size (AtkImage *image, gint *width, gint *height)
{
  AtkImageIface *iface;

  /* The same -1 preset as the component getters, but an image without the slot gets no fallback,
     so -1 stays. */
  if (width) *width = -1;
  if (height) *height = -1;
  g_return_if_fail (ATK_IS_IMAGE (image));
  iface = ATK_IMAGE_GET_IFACE (image);
  if (iface->get_image_size)
    iface->get_image_size (image, width, height);
}

void
atk_image_get_image_position (AtkImage *image, gint *x, gint *y, AtkCoordType coord_type)
{
  AtkImageIface *iface;

  if (x) *x = -1;
  if (y) *y = -1;
  g_return_if_fail (ATK_IS_IMAGE (image));
  iface = ATK_IMAGE_GET_IFACE (image);
  if (iface->get_image_position)
    iface->get_image_position (image, x, y, coord_type);
}

gboolean
atk_selection_add_selection (AtkSelection *s, gint i)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), FALSE);
  return CALL (ATK_SELECTION_GET_IFACE, s, add_selection, FALSE, s, i);
}

gboolean
atk_selection_clear_selection (AtkSelection *s)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), FALSE);
  return CALL (ATK_SELECTION_GET_IFACE, s, clear_selection, FALSE, s);
}

AtkObject *
atk_selection_ref_selection (AtkSelection *s, gint i)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), NULL);
  return CALL (ATK_SELECTION_GET_IFACE, s, ref_selection, NULL, s, i);
}

gint
atk_selection_get_selection_count (AtkSelection *s)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), 0);
  return CALL (ATK_SELECTION_GET_IFACE, s, get_selection_count, 0, s);
}

gboolean
atk_selection_is_child_selected (AtkSelection *s, gint i)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), FALSE);
  return CALL (ATK_SELECTION_GET_IFACE, s, is_child_selected, FALSE, s, i);
}

gboolean
atk_selection_remove_selection (AtkSelection *s, gint i)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), FALSE);
  return CALL (ATK_SELECTION_GET_IFACE, s, remove_selection, FALSE, s, i);
}

gboolean
atk_selection_select_all_selection (AtkSelection *s)
{
  g_return_val_if_fail (ATK_IS_SELECTION (s), FALSE);
  return CALL (ATK_SELECTION_GET_IFACE, s, select_all_selection, FALSE, s);
}

gchar *
atk_text_get_text (AtkText *t, gint start_offset, gint end_offset)
{
  g_return_val_if_fail (ATK_IS_TEXT (t), NULL);
  return CALL (ATK_TEXT_GET_IFACE, t, get_text, NULL, t, start_offset, end_offset);
}

gunichar
atk_text_get_character_at_offset (AtkText *t, gint offset)
{
  g_return_val_if_fail (ATK_IS_TEXT (t), 0);
  return CALL (ATK_TEXT_GET_IFACE, t, get_character_at_offset, 0, t, offset);
}

gint
atk_text_get_character_count (AtkText *t)
{
  /* A failed check answers -1, while a text without get_character_count reports 0 characters. */
  g_return_val_if_fail (ATK_IS_TEXT (t), -1);
  return CALL (ATK_TEXT_GET_IFACE, t, get_character_count, 0, t);
}

gint
atk_text_get_caret_offset (AtkText *t)
{
  g_return_val_if_fail (ATK_IS_TEXT (t), -1);
  /* -1 both for a failed check and for a text without the slot. */
  return CALL (ATK_TEXT_GET_IFACE, t, get_caret_offset, -1, t);
}
