/* The interfaces GTK+ 2 implements on its own accessibles or queries. */
#ifndef ATK_INTERFACES_H
#define ATK_INTERFACES_H

#include <atk/atkobject.h>
#include <atk/atkutil.h>

/* Gives the declarations below C linkage when a C++ compiler reads the header. */
G_BEGIN_DECLS

#define ATK_DECLARE_INTERFACE(Name, name)                                      \
  typedef struct _Atk##Name Atk##Name;                                               \
  typedef struct _Atk##Name##Iface Atk##Name##Iface;                                 \
  GType atk_##name##_get_type (void);

#define ATK_TYPE_COMPONENT           (atk_component_get_type ())
#define ATK_IS_COMPONENT(obj)        G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_COMPONENT)
#define ATK_COMPONENT(obj)           G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_COMPONENT, AtkComponent)
#define ATK_COMPONENT_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_COMPONENT, AtkComponentIface))
ATK_DECLARE_INTERFACE (Component, component)

typedef void (*AtkFocusHandler) (AtkObject *object, gboolean focus_in);

/* A rectangle in the same x, y, width, height order that get_extents fills; bounds_changed
   receives one. */
typedef struct _AtkRectangle
{
  gint x;
  gint y;
  gint width;
  gint height;
} AtkRectangle;

/* The component vtable; the wrappers in atkinterfaces.c call a slot only when it is non-NULL, so
   an implementation fills just the slots it supports. */
struct _AtkComponentIface
{
  /* Must stay the first member: GType stores and looks up the whole structure as the interface's
     GTypeInterface. */
  GTypeInterface parent;

  /* Returns an id that remove_focus_handler later takes to drop the same handler. */
  guint      (*add_focus_handler)       (AtkComponent *component, AtkFocusHandler handler);
  /* x and y are read in the coordinate system coord_type names; an empty slot makes
     atk_component_contains answer FALSE. */
  gboolean   (*contains)                (AtkComponent *component, gint x, gint y,
                                         AtkCoordType coord_type);
  /* Following ATK's ref_ naming, the caller owns a reference to the returned object; NULL means
     there is none. */
  AtkObject *(*ref_accessible_at_point) (AtkComponent *component, gint x, gint y,
                                         AtkCoordType coord_type);
  /* atk_component_get_extents hands this slot scratch pointers in place of NULL outputs, so all
     four may be written unconditionally. */
  void       (*get_extents)             (AtkComponent *component, gint *x, gint *y,
                                         gint *width, gint *height, AtkCoordType coord_type);
  /* Optional: when NULL, atk_component_get_position derives the point from get_extents. */
  void       (*get_position)            (AtkComponent *component, gint *x, gint *y,
                                         AtkCoordType coord_type);
  /* Takes no coordinate type; when NULL, the size comes from get_extents called with
     ATK_XY_WINDOW. */
  void       (*get_size)                (AtkComponent *component, gint *width, gint *height);
  gboolean   (*grab_focus)              (AtkComponent *component);
  void       (*remove_focus_handler)    (AtkComponent *component, guint handler_id);
  gboolean   (*set_extents)             (AtkComponent *component, gint x, gint y,
                                         gint width, gint height, AtkCoordType coord_type);
  gboolean   (*set_position)            (AtkComponent *component, gint x, gint y,
                                         AtkCoordType coord_type);
  gboolean   (*set_size)                (AtkComponent *component, gint width, gint height);
  /* An empty slot is reported by the wrapper as ATK_LAYER_WIDGET. */
  AtkLayer   (*get_layer)               (AtkComponent *component);
  gint       (*get_mdi_zorder)          (AtkComponent *component);
  void       (*bounds_changed)          (AtkComponent *component, AtkRectangle *bounds);
  gdouble    (*get_alpha)               (AtkComponent *component);
};

gboolean   atk_component_contains       (AtkComponent *component, gint x, gint y,
                                         AtkCoordType coord_type);
AtkObject *atk_component_ref_accessible_at_point (AtkComponent *component, gint x, gint y,
                                                  AtkCoordType coord_type);
void       atk_component_get_extents    (AtkComponent *component, gint *x, gint *y,
                                         gint *width, gint *height, AtkCoordType coord_type);
void       atk_component_get_position   (AtkComponent *component, gint *x, gint *y,
                                         AtkCoordType coord_type);
void       atk_component_get_size       (AtkComponent *component, gint *width, gint *height);
gboolean   atk_component_grab_focus     (AtkComponent *component);
AtkLayer   atk_component_get_layer      (AtkComponent *component);

/* Every interface below gets the same four macros: its type id, an instance check, a checked cast,
   and the vtable lookup the wrappers dereference; each wrapper's g_return guard uses the instance
   check. */
#define ATK_TYPE_ACTION           (atk_action_get_type ())
#define ATK_IS_ACTION(obj)        G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_ACTION)
#define ATK_ACTION(obj)           G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_ACTION, AtkAction)
#define ATK_ACTION_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_ACTION, AtkActionIface))
ATK_DECLARE_INTERFACE (Action, action)

struct _AtkActionIface
{
  GTypeInterface parent;

  /* i picks one of the object's actions; a NULL slot makes atk_action_do_action return FALSE
     without acting. */
  gboolean     (*do_action)          (AtkAction *action, gint i);
  /* A NULL slot counts as 0 actions. */
  gint         (*get_n_actions)      (AtkAction *action);
  /* The description, name and keybinding getters return const strings that the wrappers pass back
     unchanged and never free. */
  const gchar *(*get_description)    (AtkAction *action, gint i);
  const gchar *(*get_name)           (AtkAction *action, gint i);
  const gchar *(*get_keybinding)     (AtkAction *action, gint i);
  gboolean     (*set_description)    (AtkAction *action, gint i, const gchar *desc);
  const gchar *(*get_localized_name) (AtkAction *action, gint i);
};

gboolean     atk_action_do_action       (AtkAction *action, gint i);
gint         atk_action_get_n_actions   (AtkAction *action);
const gchar *atk_action_get_description (AtkAction *action, gint i);
const gchar *atk_action_get_name        (AtkAction *action, gint i);
const gchar *atk_action_get_keybinding  (AtkAction *action, gint i);
gboolean     atk_action_set_description (AtkAction *action, gint i, const gchar *desc);

#define ATK_TYPE_IMAGE           (atk_image_get_type ())
#define ATK_IS_IMAGE(obj)        G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_IMAGE)
#define ATK_IMAGE(obj)           G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_IMAGE, AtkImage)
#define ATK_IMAGE_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_IMAGE, AtkImageIface))
ATK_DECLARE_INTERFACE (Image, image)

struct _AtkImageIface
{
  GTypeInterface parent;

  /* Unlike get_extents, the image position and size slots get the caller's pointers as given,
     which may be NULL. */
  void         (*get_image_position)    (AtkImage *image, gint *x, gint *y,
                                         AtkCoordType coord_type);
  const gchar *(*get_image_description) (AtkImage *image);
  void         (*get_image_size)        (AtkImage *image, gint *width, gint *height);
  /* A NULL slot makes atk_image_set_image_description return FALSE. */
  gboolean     (*set_image_description) (AtkImage *image, const gchar *description);
  const gchar *(*get_image_locale)      (AtkImage *image);
};

const gchar *atk_image_get_image_description (AtkImage *image);
gboolean     atk_image_set_image_description (AtkImage *image, const gchar *description);
void         atk_image_get_image_size        (AtkImage *image, gint *width, gint *height);
void         atk_image_get_image_position    (AtkImage *image, gint *x, gint *y,
                                              AtkCoordType coord_type);

#define ATK_TYPE_SELECTION           (atk_selection_get_type ())
#define ATK_IS_SELECTION(obj)        G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_SELECTION)
#define ATK_SELECTION(obj)           G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_SELECTION, AtkSelection)
#define ATK_SELECTION_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_SELECTION, AtkSelectionIface))
ATK_DECLARE_INTERFACE (Selection, selection)

struct _AtkSelectionIface
{
  GTypeInterface parent;

  /* The gint i in these slots is passed through from the wrappers unchanged; a NULL slot gives
     FALSE, NULL or 0 according to the return type. */
  gboolean   (*add_selection)        (AtkSelection *selection, gint i);
  gboolean   (*clear_selection)      (AtkSelection *selection);
  AtkObject *(*ref_selection)        (AtkSelection *selection, gint i);
  gint       (*get_selection_count)  (AtkSelection *selection);
  gboolean   (*is_child_selected)    (AtkSelection *selection, gint i);
  gboolean   (*remove_selection)     (AtkSelection *selection, gint i);
  gboolean   (*select_all_selection) (AtkSelection *selection);
  void       (*selection_changed)    (AtkSelection *selection);
};

gboolean   atk_selection_add_selection        (AtkSelection *selection, gint i);
gboolean   atk_selection_clear_selection      (AtkSelection *selection);
AtkObject *atk_selection_ref_selection        (AtkSelection *selection, gint i);
gint       atk_selection_get_selection_count  (AtkSelection *selection);
gboolean   atk_selection_is_child_selected    (AtkSelection *selection, gint i);
gboolean   atk_selection_remove_selection     (AtkSelection *selection, gint i);
gboolean   atk_selection_select_all_selection (AtkSelection *selection);

#define ATK_TYPE_TEXT           (atk_text_get_type ())
#define ATK_IS_TEXT(obj)        G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_TEXT)
#define ATK_TEXT(obj)           G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_TEXT, AtkText)
#define ATK_TEXT_GET_IFACE(obj) (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_TEXT, AtkTextIface))
ATK_DECLARE_INTERFACE (Text, text)

typedef enum
{
  /* Numbered from 0 in this order by C enum rules, so ATK_TEXT_BOUNDARY_LINE_END is 6; the after,
     at and before offset slots take one of these. */
  ATK_TEXT_BOUNDARY_CHAR,
  ATK_TEXT_BOUNDARY_WORD_START,
  ATK_TEXT_BOUNDARY_WORD_END,
  ATK_TEXT_BOUNDARY_SENTENCE_START,
  ATK_TEXT_BOUNDARY_SENTENCE_END,
  ATK_TEXT_BOUNDARY_LINE_START,
  ATK_TEXT_BOUNDARY_LINE_END
} AtkTextBoundary;

/* The text vtable; of its slots, only get_text, get_character_at_offset, get_character_count and
   get_caret_offset have wrappers in atkinterfaces.c. */
struct _AtkTextIface
{
  GTypeInterface parent;

  /* Returns a non-const string, which by GLib convention the caller owns and releases with g_free. */
  gchar *         (*get_text)                (AtkText *text, gint start_offset,
                                              gint end_offset);
  /* The three boundary queries return the text they find and report its span through start_offset
     and end_offset. */
  gchar *         (*get_text_after_offset)   (AtkText *text, gint offset,
                                              AtkTextBoundary boundary_type,
                                              gint *start_offset, gint *end_offset);
  gchar *         (*get_text_at_offset)      (AtkText *text, gint offset,
                                              AtkTextBoundary boundary_type,
                                              gint *start_offset, gint *end_offset);
  gunichar        (*get_character_at_offset) (AtkText *text, gint offset);
  gchar *         (*get_text_before_offset)  (AtkText *text, gint offset,
                                              AtkTextBoundary boundary_type,
                                              gint *start_offset, gint *end_offset);
  /* atk_text_get_caret_offset turns a NULL slot into -1. */
  gint            (*get_caret_offset)        (AtkText *text);
  /* Attribute sets are GSList lists of AtkAttribute, which atk_attribute_set_free in atkobject.c
     releases item by item. */
  AtkAttributeSet*(*get_run_attributes)      (AtkText *text, gint offset,
                                              gint *start_offset, gint *end_offset);
  AtkAttributeSet*(*get_default_attributes)  (AtkText *text);
  /* Fills one character's box in the system that coords names. */
  void            (*get_character_extents)   (AtkText *text, gint offset, gint *x, gint *y,
                                              gint *width, gint *height, AtkCoordType coords);
  /* A NULL slot is reported as 0 characters, a failed instance check as -1. */
  gint            (*get_character_count)     (AtkText *text);
  gint            (*get_offset_at_point)     (AtkText *text, gint x, gint y,
                                              AtkCoordType coords);
  gint            (*get_n_selections)        (AtkText *text);
  gchar *         (*get_selection)           (AtkText *text, gint selection_num,
                                              gint *start_offset, gint *end_offset);
  gboolean        (*add_selection)           (AtkText *text, gint start_offset,
                                              gint end_offset);
  gboolean        (*remove_selection)        (AtkText *text, gint selection_num);
  gboolean        (*set_selection)           (AtkText *text, gint selection_num,
                                              gint start_offset, gint end_offset);
  gboolean        (*set_caret_offset)        (AtkText *text, gint offset);

  void            (*text_changed)            (AtkText *text, gint position, gint length);
  void            (*text_caret_moved)        (AtkText *text, gint location);
  void            (*text_selection_changed)  (AtkText *text);
  void            (*text_attributes_changed) (AtkText *text);
};

gchar *  atk_text_get_text                (AtkText *text, gint start_offset, gint end_offset);
gunichar atk_text_get_character_at_offset (AtkText *text, gint offset);
gint     atk_text_get_character_count     (AtkText *text);
gint     atk_text_get_caret_offset        (AtkText *text);

/* Closes the extern "C" block that G_BEGIN_DECLS opened. */
G_END_DECLS

#endif
