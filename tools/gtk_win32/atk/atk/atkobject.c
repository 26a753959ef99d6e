/*
 * Implements AtkObject, the GObject base type of ATK accessibles, together with the role-name
 * table, attribute-set freeing, the AtkImplementor interface and a process-wide list of focus
 * trackers. Public atk_object_* calls check the instance and then dispatch through the class
 * vtable, which atk_object_class_init fills with defaults that store name, description, parent and
 * role on the instance. Setters notify their "accessible-" property, and the overridden notify
 * handler re-emits each such change as a detailed "property-change" signal. The parent link and
 * the tracked focus object are weak pointers, so they drop to NULL when their target is finalized
 * instead of keeping it alive.
 */
#include <string.h>
#include "atk.h"

/* Property ids start at 1 because GObject rejects 0; PROP_0 only takes up that value. */
enum
{
  PROP_0,
  PROP_NAME,
  PROP_DESCRIPTION,
  PROP_PARENT,
  PROP_ROLE,
  PROP_LAYER
};

/* Indexes into signals[]; LAST_SIGNAL is the count and the array size. */
enum
{
  CHILDREN_CHANGED,
  FOCUS_EVENT,
  PROPERTY_CHANGE,
  STATE_CHANGE,
  VISIBLE_DATA_CHANGED,
  ACTIVE_DESCENDANT_CHANGED,
  LAST_SIGNAL
};

/* Filled once in atk_object_class_init with the ids g_signal_new returns; emitters read them from
   here. */
static guint signals[LAST_SIGNAL];

/* Indexed by AtkRole value, so the strings must stay in the enum's order: entry i names role i. */
static const gchar *const role_names[ATK_ROLE_LAST_DEFINED] = {
  "invalid", "accelerator label", "alert", "animation", "arrow", "calendar",
  "canvas", "check box", "check menu item", "color chooser", "column header",
  "combo box", "dateeditor", "desktop icon", "desktop frame", "dial", "dialog",
  "directory pane", "drawing area", "file chooser", "filler", "fontchooser",
  "frame", "glass pane", "html container", "icon", "image", "internal frame",
  "label", "layered pane", "list", "list item", "menu", "menu bar", "menu item",
  "option pane", "page tab", "page tab list", "panel", "password text",
  "popup menu", "progress bar", "push button", "radio button", "radio menu item",
  "root pane", "row header", "scroll bar", "scroll pane", "separator", "slider",
  "split pane", "spin button", "statusbar", "table", "table cell",
  "table column header", "table row header", "tear off menu item", "terminal",
  "text", "toggle button", "tool bar", "tool tip", "tree", "tree table",
  "unknown", "viewport", "window", "header", "footer", "paragraph", "ruler",
  "application", "autocomplete", "edit bar", "embedded component", "entry",
  "chart", "caption", "document frame", "heading", "page", "section",
  "redundant object", "form", "link", "input method window"
};

const gchar *
atk_role_get_name (AtkRole role)
{
  /* The cast to guint turns a negative role into a huge value, so one comparison rejects both
     ends. */
  if ((guint) role < ATK_ROLE_LAST_DEFINED)
    return role_names[role];
  return NULL;
}

AtkRole
atk_role_for_name (const gchar *name)
{
  guint i;

  g_return_val_if_fail (name != NULL, ATK_ROLE_INVALID);
  /* Exact, case-sensitive strcmp against each name in turn; the first match's index is returned as
     the role. An unknown name gets ATK_ROLE_INVALID, the same result as the "invalid" entry. */
  for (i = 0; i < ATK_ROLE_LAST_DEFINED; i++)
    if (strcmp (name, role_names[i]) == 0)
      return i;
  return ATK_ROLE_INVALID;
}

void
atk_attribute_set_free (AtkAttributeSet *attrib_set)
{
  GSList *l;

  /* Frees each attribute's name and value and then the attribute itself, before the list cells; a
     NULL set frees nothing. */
  for (l = attrib_set; l; l = l->next)
    {
      AtkAttribute *at = l->data;
      g_free (at->name);
      g_free (at->value);
      g_free (at);
    }
  g_slist_free (attrib_set);
}

GType
atk_implementor_get_type (void)
{
  static GType type;

  /* Registered once, thread-safely; the interface has no default init, so ref_accessible may stay
     NULL. */
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_type_register_static_simple (
        G_TYPE_INTERFACE, g_intern_static_string ("AtkImplementor"),
        sizeof (AtkImplementorIface), NULL, 0, NULL, 0));
  return type;
}

AtkObject *
atk_implementor_ref_accessible (AtkImplementor *implementor)
{
  AtkImplementorIface *iface;

  g_return_val_if_fail (ATK_IS_IMPLEMENTOR (implementor), NULL);
  iface = ATK_IMPLEMENTOR_GET_IFACE (implementor);
  /* An implementor with no ref_accessible slot has no accessible and yields NULL. */
  return iface->ref_accessible ? iface->ref_accessible (implementor) : NULL;
}

/* Defines atk_object_get_type and atk_object_parent_class, and ties in atk_object_init and
   atk_object_class_init below. */
G_DEFINE_TYPE (AtkObject, atk_object, G_TYPE_OBJECT)

static const gchar *
real_get_name (AtkObject *accessible)
{
  return accessible->name;
}

static const gchar *
real_get_description (AtkObject *accessible)
{
  return accessible->description;
}

static AtkObject *
real_get_parent (AtkObject *accessible)
{
  return accessible->accessible_parent;
}

static AtkRole
real_get_role (AtkObject *accessible)
{
  return accessible->role;
}

static AtkLayer
real_get_layer (AtkObject *accessible)
{
  return accessible->layer;
}

/* Calls atk_state_set_new on each call and keeps nothing on the object, so each caller gets
   whatever that returns rather than a shared set. */
static AtkStateSet *
real_ref_state_set (AtkObject *accessible)
{
  return atk_state_set_new ();
}

/* Creates the set on first use; the object keeps that reference until finalize, and the caller
   gets an extra one that it must release. */
static AtkRelationSet *
real_ref_relation_set (AtkObject *accessible)
{
  if (accessible->relation_set == NULL)
    accessible->relation_set = atk_relation_set_new ();
  return g_object_ref (accessible->relation_set);
}

static void
real_set_name (AtkObject *accessible, const gchar *name)
{
  g_free (accessible->name);
  accessible->name = g_strdup (name);
}

static void
real_set_description (AtkObject *accessible, const gchar *description)
{
  g_free (accessible->description);
  accessible->description = g_strdup (description);
}

static void
real_set_parent (AtkObject *accessible, AtkObject *parent)
{
  /* The parent holds the child, so a reference back would be a cycle. */
  if (accessible->accessible_parent)
    g_object_remove_weak_pointer (G_OBJECT (accessible->accessible_parent),
                                  (gpointer *) &accessible->accessible_parent);
  /* The old weak pointer is removed first, so the old parent's finalize cannot clear a field that
     now points elsewhere. */
  accessible->accessible_parent = parent;
  if (parent)
    g_object_add_weak_pointer (G_OBJECT (parent),
                               (gpointer *) &accessible->accessible_parent);
}

static void
real_set_role (AtkObject *accessible, AtkRole role)
{
  accessible->role = role;
}

static void
atk_object_init (AtkObject *accessible)
{
  /* Fields not set here start zeroed by GObject, so name, description, parent and relation set
     begin NULL. */
  accessible->role = ATK_ROLE_UNKNOWN;
  accessible->layer = ATK_LAYER_INVALID;
}

static void
atk_object_set_property (GObject *object, guint prop_id, const GValue *value,
                         GParamSpec *pspec)
{
  AtkObject *accessible = ATK_OBJECT (object);

  /* PROP_LAYER has no case because that property is read-only; writes go through the public
     setters so that they notify. */
  switch (prop_id)
    {
    case PROP_NAME:
      atk_object_set_name (accessible, g_value_get_string (value));
      break;
    case PROP_DESCRIPTION:
      atk_object_set_description (accessible, g_value_get_string (value));
      break;
    case PROP_PARENT:
      atk_object_set_parent (accessible, g_value_get_object (value));
      break;
    case PROP_ROLE:
      atk_object_set_role (accessible, g_value_get_int (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
atk_object_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  AtkObject *accessible = ATK_OBJECT (object);

  switch (prop_id)
    {
    case PROP_NAME:
      g_value_set_string (value, atk_object_get_name (accessible));
      break;
    case PROP_DESCRIPTION:
      g_value_set_string (value, atk_object_get_description (accessible));
      break;
    case PROP_PARENT:
      g_value_set_object (value, atk_object_get_parent (accessible));
      break;
    case PROP_ROLE:
      g_value_set_int (value, atk_object_get_role (accessible));
      break;
    case PROP_LAYER:
      g_value_set_int (value, atk_object_get_layer (accessible));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

/* ATK users listen to "property-change" rather than "notify". */
static void
atk_object_dispatch_notify (GObject *object, GParamSpec *pspec)
{
  /* Both GValues start as G_VALUE_INIT so that g_value_init can be used; only new_value is filled,
     and the other stays empty. */
  AtkPropertyValues values = { NULL, G_VALUE_INIT, G_VALUE_INIT };

  /* Chaining up first keeps the plain "notify" signal working for every property. */
  if (G_OBJECT_CLASS (atk_object_parent_class)->notify)
    G_OBJECT_CLASS (atk_object_parent_class)->notify (object, pspec);
  /* Only readable properties whose name starts with "accessible-" are re-emitted, because the
     value is read back with g_object_get_property. */
  if (!g_str_has_prefix (pspec->name, "accessible-") || !(pspec->flags & G_PARAM_READABLE))
    return;
  g_value_init (&values.new_value, pspec->value_type);
  g_object_get_property (object, pspec->name, &values.new_value);
  values.property_name = pspec->name;
  /* The detail is the quark of the property name, so a handler can connect to
     "property-change::accessible-name" alone. */
  g_signal_emit (object, signals[PROPERTY_CHANGE], g_quark_from_string (pspec->name),
                 &values, NULL);
  /* The value is freed right after emission, so handlers must copy anything they keep from the
     GValue. */
  g_value_unset (&values.new_value);
}

static void
atk_object_finalize (GObject *object)
{
  AtkObject *accessible = ATK_OBJECT (object);

  /* Dropping the weak pointer first keeps the parent's later finalize from writing NULL into this
     freed instance. */
  real_set_parent (accessible, NULL);
  g_free (accessible->name);
  g_free (accessible->description);
  /* Releases the reference that real_ref_relation_set kept; the field is still NULL when the set
     was never asked for. */
  g_clear_object (&accessible->relation_set);
  G_OBJECT_CLASS (atk_object_parent_class)->finalize (object);
}

static void
atk_object_class_init (AtkObjectClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->set_property = atk_object_set_property;
  gobject_class->get_property = atk_object_get_property;
  gobject_class->finalize = atk_object_finalize;
  /* With notify overridden, every g_object_notify on an AtkObject also runs
     atk_object_dispatch_notify. */
  gobject_class->notify = atk_object_dispatch_notify;

  /* Default vtable backed by plain fields on the instance; subclasses override slots, and a slot
     left NULL makes its public wrapper answer the fallback. */
  klass->get_name = real_get_name;
  klass->get_description = real_get_description;
  klass->get_parent = real_get_parent;
  klass->get_role = real_get_role;
  klass->get_layer = real_get_layer;
  klass->ref_state_set = real_ref_state_set;
  klass->ref_relation_set = real_ref_relation_set;
  klass->set_name = real_set_name;
  klass->set_description = real_set_description;
  klass->set_parent = real_set_parent;
  klass->set_role = real_set_role;

  g_object_class_install_property (gobject_class, PROP_NAME,
      g_param_spec_string ("accessible-name", "Accessible Name",
                           "Object instance's name formatted for assistive technology access",
                           NULL, G_PARAM_READWRITE));
  g_object_class_install_property (gobject_class, PROP_DESCRIPTION,
      g_param_spec_string ("accessible-description", "Accessible Description",
                           "Description of an object, formatted for assistive technology access",
                           NULL, G_PARAM_READWRITE));
  g_object_class_install_property (gobject_class, PROP_PARENT,
      g_param_spec_object ("accessible-parent", "Accessible Parent",
                           "Parent of the current accessible as returned by atk_object_get_parent()",
                           ATK_TYPE_OBJECT, G_PARAM_READWRITE));
  /* The role is stored as an int property with range 0 to G_MAXINT, defaulting to ATK_ROLE_UNKNOWN
     as atk_object_init sets. */
  g_object_class_install_property (gobject_class, PROP_ROLE,
      g_param_spec_int ("accessible-role", "Accessible Role",
                        "The accessible role of this object",
                        0, G_MAXINT, ATK_ROLE_UNKNOWN, G_PARAM_READWRITE));
  /* Read-only: its value comes from the get_layer slot through atk_object_get_layer. */
  g_object_class_install_property (gobject_class, PROP_LAYER,
      g_param_spec_int ("accessible-component-layer", "Accessible Layer",
                        "The accessible layer of this object",
                        0, G_MAXINT, 0, G_PARAM_READABLE));

  signals[CHILDREN_CHANGED] =
    g_signal_new ("children-changed", G_TYPE_FROM_CLASS (klass),
                  G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED,
                  G_STRUCT_OFFSET (AtkObjectClass, children_changed), NULL, NULL, NULL,
                  G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_POINTER);
  signals[FOCUS_EVENT] =
    g_signal_new ("focus-event", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (AtkObjectClass, focus_event), NULL, NULL, NULL,
                  G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  /* Detailed signal carrying a pointer to an AtkPropertyValues that lives only for the emission. */
  signals[PROPERTY_CHANGE] =
    g_signal_new ("property-change", G_TYPE_FROM_CLASS (klass),
                  G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED,
                  G_STRUCT_OFFSET (AtkObjectClass, property_change), NULL, NULL, NULL,
                  G_TYPE_NONE, 1, G_TYPE_POINTER);
  /* Detailed by the quark of the state name; carries that name and the new value. */
  signals[STATE_CHANGE] =
    g_signal_new ("state-change", G_TYPE_FROM_CLASS (klass),
                  G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED,
                  G_STRUCT_OFFSET (AtkObjectClass, state_change), NULL, NULL, NULL,
                  G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  signals[VISIBLE_DATA_CHANGED] =
    g_signal_new ("visible-data-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (AtkObjectClass, visible_data_changed), NULL, NULL, NULL,
                  G_TYPE_NONE, 0);
  signals[ACTIVE_DESCENDANT_CHANGED] =
    g_signal_new ("active-descendant-changed", G_TYPE_FROM_CLASS (klass),
                  G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED,
                  G_STRUCT_OFFSET (AtkObjectClass, active_descendant_changed), NULL, NULL,
                  NULL, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

/* Shorthand for the instance's class, whose slots each subclass may override. */
#define KLASS(accessible) ATK_OBJECT_GET_CLASS (accessible)

const gchar *
atk_object_get_name (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->get_name ? KLASS (accessible)->get_name (accessible) : NULL;
}

void
atk_object_set_name (AtkObject *accessible, const gchar *name)
{
  g_return_if_fail (ATK_IS_OBJECT (accessible));
  /* The guard refuses a NULL name and leaves the old one in place. */
  g_return_if_fail (name != NULL);
  if (KLASS (accessible)->set_name)
    {
      KLASS (accessible)->set_name (accessible, name);
      /* Notifies after every call that reaches the slot, even when the name did not change;
         atk_object_dispatch_notify turns this into property-change. */
      g_object_notify (G_OBJECT (accessible), "accessible-name");
    }
}

const gchar *
atk_object_get_description (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->get_description
         ? KLASS (accessible)->get_description (accessible) : NULL;
}

void
atk_object_set_description (AtkObject *accessible, const gchar *description)
{
  g_return_if_fail (ATK_IS_OBJECT (accessible));
  g_return_if_fail (description != NULL);
  if (KLASS (accessible)->set_description)
    {
      KLASS (accessible)->set_description (accessible, description);
      g_object_notify (G_OBJECT (accessible), "accessible-description");
    }
}

AtkObject *
atk_object_get_parent (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->get_parent ? KLASS (accessible)->get_parent (accessible) : NULL;
}

void
atk_object_set_parent (AtkObject *accessible, AtkObject *parent)
{
  g_return_if_fail (ATK_IS_OBJECT (accessible));
  g_return_if_fail (parent == NULL || ATK_IS_OBJECT (parent));
  if (KLASS (accessible)->set_parent)
    {
      KLASS (accessible)->set_parent (accessible, parent);
      g_object_notify (G_OBJECT (accessible), "accessible-parent");
    }
}

gint
atk_object_get_n_accessible_children (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), 0);
  return KLASS (accessible)->get_n_children
         ? KLASS (accessible)->get_n_children (accessible) : 0;
}

AtkObject *
atk_object_ref_accessible_child (AtkObject *accessible, gint i)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->ref_child ? KLASS (accessible)->ref_child (accessible, i) : NULL;
}

gint
atk_object_get_index_in_parent (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), -1);
  return KLASS (accessible)->get_index_in_parent
         ? KLASS (accessible)->get_index_in_parent (accessible) : -1;
}

AtkRelationSet *
atk_object_ref_relation_set (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->ref_relation_set
         ? KLASS (accessible)->ref_relation_set (accessible) : NULL;
}

AtkRole
atk_object_get_role (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), ATK_ROLE_UNKNOWN);
  return KLASS (accessible)->get_role
         ? KLASS (accessible)->get_role (accessible) : ATK_ROLE_UNKNOWN;
}

void
atk_object_set_role (AtkObject *accessible, AtkRole role)
{
  AtkRole old;

  g_return_if_fail (ATK_IS_OBJECT (accessible));
  if (KLASS (accessible)->set_role == NULL)
    return;
  /* The old role is read through the getter before the change, so only a real change emits notify,
     unlike the name and description setters. */
  old = atk_object_get_role (accessible);
  KLASS (accessible)->set_role (accessible, role);
  if (old != role)
    g_object_notify (G_OBJECT (accessible), "accessible-role");
}

AtkLayer
atk_object_get_layer (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), ATK_LAYER_INVALID);
  return KLASS (accessible)->get_layer
         ? KLASS (accessible)->get_layer (accessible) : ATK_LAYER_INVALID;
}

gint
atk_object_get_mdi_zorder (AtkObject *accessible)
{
  /* G_MININT means no z-order, both for a failed check and for a class without the slot. */
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), G_MININT);
  return KLASS (accessible)->get_mdi_zorder
         ? KLASS (accessible)->get_mdi_zorder (accessible) : G_MININT;
}

AtkStateSet *
atk_object_ref_state_set (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->ref_state_set
         ? KLASS (accessible)->ref_state_set (accessible) : NULL;
}

AtkAttributeSet *
atk_object_get_attributes (AtkObject *accessible)
{
  g_return_val_if_fail (ATK_IS_OBJECT (accessible), NULL);
  return KLASS (accessible)->get_attributes
         ? KLASS (accessible)->get_attributes (accessible) : NULL;
}

void
atk_object_initialize (AtkObject *accessible, gpointer data)
{
  g_return_if_fail (ATK_IS_OBJECT (accessible));
  if (KLASS (accessible)->initialize)
    KLASS (accessible)->initialize (accessible, data);
}

void
atk_object_notify_state_change (AtkObject *accessible, guint64 state, gboolean value)
{
  const gchar *name;

  g_return_if_fail (ATK_IS_OBJECT (accessible));
  /* The guint64 state is cast to AtkStateType; a state without a name gives detail 0 and a NULL
     name string. */
  name = atk_state_type_get_name ((AtkStateType) state);
  g_signal_emit (accessible, signals[STATE_CHANGE],
                 name ? g_quark_from_string (name) : 0, name, value, NULL);
}

/* Focus trackers: a screen-reader bridge would register one. */

typedef struct
{
  /* One registration: the id handed back to the caller and the listener called with each new focus
     object. */
  guint id;
  AtkEventListener func;
} FocusTracker;

/* Created on the first registration and NULL before that, which the loops below guard against. */
static GArray *trackers;
/* Ids start at 1 so that 0 can be the failure result of atk_add_focus_tracker. */
static guint next_tracker_id = 1;
static AtkObject *focus_object;

guint
atk_add_focus_tracker (AtkEventListener focus_tracker)
{
  FocusTracker t;

  g_return_val_if_fail (focus_tracker != NULL, 0);
  if (trackers == NULL)
    trackers = g_array_new (FALSE, FALSE, sizeof (FocusTracker));
  t.id = next_tracker_id++;
  t.func = focus_tracker;
  g_array_append_val (trackers, t);
  return t.id;
}

void
atk_remove_focus_tracker (guint tracker_id)
{
  guint i;

  /* Only the first tracker with that id is removed; an unknown id is ignored. */
  for (i = 0; trackers && i < trackers->len; i++)
    if (g_array_index (trackers, FocusTracker, i).id == tracker_id)
      {
        g_array_remove_index (trackers, i);
        return;
      }
}

void
atk_focus_tracker_notify (AtkObject *object)
{
  guint i;

  /* Passing the current focus object again calls no tracker. */
  if (object == focus_object)
    return;
  /* A weak pointer lets focus_object drop to NULL when that object is finalized, without holding a
     reference to it. */
  if (focus_object)
    g_object_remove_weak_pointer (G_OBJECT (focus_object), (gpointer *) &focus_object);
  focus_object = object;
  /* Clearing the focus with NULL reaches no tracker. */
  if (object == NULL)
    return;
  g_object_add_weak_pointer (G_OBJECT (object), (gpointer *) &focus_object);
  /* Trackers run in registration order. */
  for (i = 0; trackers && i < trackers->len; i++)
    g_array_index (trackers, FocusTracker, i).func (object);
}

AtkObject *
atk_get_focus_object (void)
{
  /* Borrowed pointer with no reference taken; NULL once the focused object has been finalized. */
  return focus_object;
}

const gchar *
atk_get_toolkit_name (void)
{
  return "GTK+";
}

const gchar *
atk_get_toolkit_version (void)
{
  return NULL;
}

const gchar *
atk_get_version (void)
{
  /* Joined at compile time from the three version macros into one dot-separated string literal, so
     the returned pointer is static. */
  return G_STRINGIFY (ATK_MAJOR_VERSION) "." G_STRINGIFY (ATK_MINOR_VERSION) "."
         G_STRINGIFY (ATK_MICRO_VERSION);
}
