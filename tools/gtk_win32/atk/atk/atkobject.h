/*
 * Declares the accessible object model: AtkRole is the kind of element an accessible reports and
 * AtkLayer is where it sits in the window stack. AtkObject holds the per-object name, description,
 * parent, role, relation set and layer. AtkObjectClass is the table of virtual slots that
 * subclasses fill, followed by the class closures for its signals. Most public atk_object_*
 * functions at the end have a matching class slot of the same name. AtkImplementor is the
 * interface through which some other GObject hands out its accessible via ref_accessible.
 */
#ifndef ATK_OBJECT_H
#define ATK_OBJECT_H

#include <glib-object.h>

/* Wraps the declarations in extern "C" when compiled as C++, so C++ callers link against these C
   symbols. */
G_BEGIN_DECLS

#define ATK_MAJOR_VERSION 1
#define ATK_MINOR_VERSION 32
#define ATK_MICRO_VERSION 0

typedef enum
{
  /* Only INVALID is pinned to 0 and each later role counts up by one in declaration order, so
     inserting a role in the middle would shift every later value; adding new roles just before
     ATK_ROLE_LAST_DEFINED keeps existing values stable. */
  ATK_ROLE_INVALID = 0,
  ATK_ROLE_ACCEL_LABEL,
  ATK_ROLE_ALERT,
  ATK_ROLE_ANIMATION,
  ATK_ROLE_ARROW,
  ATK_ROLE_CALENDAR,
  ATK_ROLE_CANVAS,
  ATK_ROLE_CHECK_BOX,
  ATK_ROLE_CHECK_MENU_ITEM,
  ATK_ROLE_COLOR_CHOOSER,
  ATK_ROLE_COLUMN_HEADER,
  ATK_ROLE_COMBO_BOX,
  ATK_ROLE_DATE_EDITOR,
  ATK_ROLE_DESKTOP_ICON,
  ATK_ROLE_DESKTOP_FRAME,
  ATK_ROLE_DIAL,
  ATK_ROLE_DIALOG,
  ATK_ROLE_DIRECTORY_PANE,
  ATK_ROLE_DRAWING_AREA,
  ATK_ROLE_FILE_CHOOSER,
  ATK_ROLE_FILLER,
  ATK_ROLE_FONT_CHOOSER,
  ATK_ROLE_FRAME,
  ATK_ROLE_GLASS_PANE,
  ATK_ROLE_HTML_CONTAINER,
  ATK_ROLE_ICON,
  ATK_ROLE_IMAGE,
  ATK_ROLE_INTERNAL_FRAME,
  ATK_ROLE_LABEL,
  ATK_ROLE_LAYERED_PANE,
  ATK_ROLE_LIST,
  ATK_ROLE_LIST_ITEM,
  ATK_ROLE_MENU,
  ATK_ROLE_MENU_BAR,
  ATK_ROLE_MENU_ITEM,
  ATK_ROLE_OPTION_PANE,
  ATK_ROLE_PAGE_TAB,
  ATK_ROLE_PAGE_TAB_LIST,
  ATK_ROLE_PANEL,
  ATK_ROLE_PASSWORD_TEXT,
  ATK_ROLE_POPUP_MENU,
  ATK_ROLE_PROGRESS_BAR,
  ATK_ROLE_PUSH_BUTTON,
  ATK_ROLE_RADIO_BUTTON,
  ATK_ROLE_RADIO_MENU_ITEM,
  ATK_ROLE_ROOT_PANE,
  ATK_ROLE_ROW_HEADER,
  ATK_ROLE_SCROLL_BAR,
  ATK_ROLE_SCROLL_PANE,
  ATK_ROLE_SEPARATOR,
  ATK_ROLE_SLIDER,
  ATK_ROLE_SPLIT_PANE,
  ATK_ROLE_SPIN_BUTTON,
  ATK_ROLE_STATUSBAR,
  ATK_ROLE_TABLE,
  ATK_ROLE_TABLE_CELL,
  ATK_ROLE_TABLE_COLUMN_HEADER,
  ATK_ROLE_TABLE_ROW_HEADER,
  ATK_ROLE_TEAR_OFF_MENU_ITEM,
  ATK_ROLE_TERMINAL,
  ATK_ROLE_TEXT,
  ATK_ROLE_TOGGLE_BUTTON,
  ATK_ROLE_TOOL_BAR,
  ATK_ROLE_TOOL_TIP,
  ATK_ROLE_TREE,
  ATK_ROLE_TREE_TABLE,
  ATK_ROLE_UNKNOWN,
  ATK_ROLE_VIEWPORT,
  ATK_ROLE_WINDOW,
  ATK_ROLE_HEADER,
  ATK_ROLE_FOOTER,
  ATK_ROLE_PARAGRAPH,
  ATK_ROLE_RULER,
  ATK_ROLE_APPLICATION,
  ATK_ROLE_AUTOCOMPLETE,
  ATK_ROLE_EDITBAR,
  ATK_ROLE_EMBEDDED,
  ATK_ROLE_ENTRY,
  ATK_ROLE_CHART,
  ATK_ROLE_CAPTION,
  ATK_ROLE_DOCUMENT_FRAME,
  ATK_ROLE_HEADING,
  ATK_ROLE_PAGE,
  ATK_ROLE_SECTION,
  ATK_ROLE_REDUNDANT_OBJECT,
  ATK_ROLE_FORM,
  ATK_ROLE_LINK,
  ATK_ROLE_INPUT_METHOD_WINDOW,
  /* This is not a real role but one past the last one: counting from INVALID at 0,
     INPUT_METHOD_WINDOW is 87 and LAST_DEFINED is 88, which makes it a bound for range checks or
     table sizes. */
  ATK_ROLE_LAST_DEFINED
} AtkRole;

typedef enum
{
  /* With no initializers the layers run from INVALID at 0 to WINDOW at 7, and atk_no_op_object_new
     relies on INVALID as its default. */
  ATK_LAYER_INVALID,
  ATK_LAYER_BACKGROUND,
  ATK_LAYER_CANVAS,
  ATK_LAYER_WIDGET,
  ATK_LAYER_MDI,
  ATK_LAYER_POPUP,
  ATK_LAYER_OVERLAY,
  ATK_LAYER_WINDOW
} AtkLayer;

/* This is a typedef and not a new type, so any GSList* converts to it without a cast and the
   g_slist_* functions walk it directly. */
typedef GSList AtkAttributeSet;

/* A single name/value string pair. */
typedef struct _AtkAttribute
{
  gchar *name;
  gchar *value;
} AtkAttribute;

/* Takes the list head as a whole rather than one AtkAttribute. */
void atk_attribute_set_free (AtkAttributeSet *attrib_set);

/* The CAST macros are checked GObject casts that warn on a mismatch when type checks are enabled,
   and the IS macros return FALSE for NULL or foreign instances. */
#define ATK_TYPE_OBJECT            (atk_object_get_type ())
#define ATK_OBJECT(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_OBJECT, AtkObject))
#define ATK_OBJECT_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), ATK_TYPE_OBJECT, AtkObjectClass))
#define ATK_IS_OBJECT(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_OBJECT))
#define ATK_IS_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), ATK_TYPE_OBJECT))
#define ATK_OBJECT_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), ATK_TYPE_OBJECT, AtkObjectClass))

/* The implementor is a GType interface rather than a class, so GET_IFACE fetches the interface
   table from any instance whose class implements it. */
#define ATK_TYPE_IMPLEMENTOR            (atk_implementor_get_type ())
#define ATK_IS_IMPLEMENTOR(obj)         G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_IMPLEMENTOR)
#define ATK_IMPLEMENTOR(obj)            G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_IMPLEMENTOR, AtkImplementor)
#define ATK_IMPLEMENTOR_GET_IFACE(obj)  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), ATK_TYPE_IMPLEMENTOR, AtkImplementorIface))

/* These forward typedefs let the structs below refer to each other; AtkRelationSet and AtkStateSet
   stay opaque in this header. */
typedef struct _AtkImplementor      AtkImplementor;
typedef struct _AtkImplementorIface AtkImplementorIface;
typedef struct _AtkObject           AtkObject;
typedef struct _AtkObjectClass      AtkObjectClass;
typedef struct _AtkRelationSet      AtkRelationSet;
typedef struct _AtkStateSet         AtkStateSet;

/* Both GValues are embedded by value, so a receiver reads them in place without any extra
   allocation. */
typedef struct _AtkPropertyValues
{
  const gchar *property_name;
  GValue old_value;
  GValue new_value;
} AtkPropertyValues;

typedef gboolean (*AtkFunction) (gpointer user_data);
/* The handler receives the changed object together with its old and new values. */
typedef void (*AtkPropertyChangeHandler) (AtkObject *obj, AtkPropertyValues *vals);

struct _AtkObject
{
  /* The GObject must stay the first member so that an AtkObject* can be cast to a GObject* and
     back. */
  GObject parent;

  gchar *description;
  gchar *name;
  AtkObject *accessible_parent;
  /* role and layer are plain fields, and atk_no_op_object_new writes them directly instead of
     going through set_role. */
  AtkRole role;
  AtkRelationSet *relation_set;
  AtkLayer layer;
};

struct _AtkObjectClass
{
  /* The parent class comes first for the same cast rule that governs the instance struct. */
  GObjectClass parent;

  const gchar *   (*get_name)             (AtkObject *accessible);
  const gchar *   (*get_description)      (AtkObject *accessible);
  AtkObject *     (*get_parent)           (AtkObject *accessible);
  gint            (*get_n_children)       (AtkObject *accessible);
  AtkObject *     (*ref_child)            (AtkObject *accessible, gint i);
  gint            (*get_index_in_parent)  (AtkObject *accessible);
  AtkRelationSet *(*ref_relation_set)     (AtkObject *accessible);
  AtkRole         (*get_role)             (AtkObject *accessible);
  AtkLayer        (*get_layer)            (AtkObject *accessible);
  gint            (*get_mdi_zorder)       (AtkObject *accessible);
  AtkStateSet *   (*ref_state_set)        (AtkObject *accessible);
  void            (*set_name)             (AtkObject *accessible, const gchar *name);
  void            (*set_description)      (AtkObject *accessible, const gchar *description);
  void            (*set_parent)           (AtkObject *accessible, AtkObject *parent);
  void            (*set_role)             (AtkObject *accessible, AtkRole role);
  /* The guint it returns is the id that remove_property_change_handler later takes to undo the
     connection. */
  guint           (*connect_property_change_handler) (AtkObject *accessible,
                                                      AtkPropertyChangeHandler *handler);
  void            (*remove_property_change_handler)  (AtkObject *accessible, guint handler_id);
  void            (*initialize)           (AtkObject *accessible, gpointer data);

  /* signal class closures */
  void            (*children_changed)     (AtkObject *accessible, guint change_index,
                                           gpointer changed_child);
  /* focus_in is TRUE on gaining focus and FALSE on losing it. */
  void            (*focus_event)          (AtkObject *accessible, gboolean focus_in);
  void            (*property_change)      (AtkObject *accessible, AtkPropertyValues *values);
  /* name identifies the state that changed and state_set gives its new value. */
  void            (*state_change)         (AtkObject *accessible, const gchar *name,
                                           gboolean state_set);
  void            (*visible_data_changed) (AtkObject *accessible);
  void            (*active_descendant_changed) (AtkObject *accessible, gpointer *child);

  /* This slot sits after the signal closures, so adding it left the offsets of every earlier slot
     unchanged. */
  AtkAttributeSet *(*get_attributes)      (AtkObject *accessible);
  AtkFunction pad1;
  AtkFunction pad2;
};

/* GTypeInterface must come first in any interface vtable. */
struct _AtkImplementorIface
{
  GTypeInterface parent;

  /* This is the one method an implementor supplies: given the implementing object, it yields that
     object's AtkObject. */
  AtkObject *(*ref_accessible) (AtkImplementor *implementor);
};

GType            atk_object_get_type                  (void);
GType            atk_implementor_get_type             (void);
AtkObject *      atk_implementor_ref_accessible       (AtkImplementor *implementor);

const gchar *    atk_object_get_name                  (AtkObject *accessible);
void             atk_object_set_name                  (AtkObject *accessible, const gchar *name);
const gchar *    atk_object_get_description           (AtkObject *accessible);
void             atk_object_set_description           (AtkObject *accessible,
                                                       const gchar *description);
AtkObject *      atk_object_get_parent                (AtkObject *accessible);
void             atk_object_set_parent                (AtkObject *accessible, AtkObject *parent);
gint             atk_object_get_n_accessible_children (AtkObject *accessible);
AtkObject *      atk_object_ref_accessible_child      (AtkObject *accessible, gint i);
gint             atk_object_get_index_in_parent       (AtkObject *accessible);
AtkRelationSet * atk_object_ref_relation_set          (AtkObject *accessible);
AtkRole          atk_object_get_role                  (AtkObject *accessible);
void             atk_object_set_role                  (AtkObject *accessible, AtkRole role);
AtkLayer         atk_object_get_layer                 (AtkObject *accessible);
gint             atk_object_get_mdi_zorder            (AtkObject *accessible);
AtkStateSet *    atk_object_ref_state_set             (AtkObject *accessible);
AtkAttributeSet *atk_object_get_attributes            (AtkObject *accessible);
void             atk_object_initialize                (AtkObject *accessible, gpointer data);
/* The state is passed as a guint64 value rather than as a name. */
void             atk_object_notify_state_change       (AtkObject *accessible,
                                                       guint64 state, gboolean value);

/* These map in both directions between a role and its name. */
const gchar *    atk_role_get_name                    (AtkRole role);
AtkRole          atk_role_for_name                    (const gchar *name);

G_END_DECLS

#endif
