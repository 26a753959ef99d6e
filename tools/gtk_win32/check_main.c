/* Proves a GTK+ 2 program built against the cross-built prefix runs on
 * Windows: widgets, Pango markup, the tray icon, the theme engine, the
 * translations and the accessibility objects. Quits by itself after 3 s. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counted by expect; main's exit status depends on it. */
static int failures;

static void
expect (gboolean ok, const char *what)
{
  /* The run continues after a failure, so a single run reports every check. */
  if (!ok)
    {
      printf ("gtk-check: FAILED: %s\n", what);
      failures++;
    }
}

static gboolean
quit_soon (gpointer data)
{
  gtk_main_quit ();
  /* FALSE removes the timeout source, so it fires only once. */
  return FALSE;
}

static gboolean
on_map (GtkWidget *widget, GdkEvent *event, gpointer data)
{
  /* The check script waits for this line before it takes a screenshot. */
  printf ("gtk-check: window mapped\n");
  /* When stdout is a pipe it is fully buffered, and without the flush the script would see this
     line only at exit. */
  fflush (stdout);
  /* FALSE lets any other map-event handlers run too. */
  return FALSE;
}

/* GTK+ makes a widget's accessible through ATK's registry: it has to be a
 * real, reusable ATK object that keeps names, relations and states. */
static void
check_accessibility (GtkWidget *button, GtkWidget *label)
{
  AtkObject *acc = gtk_widget_get_accessible (button);
  AtkObject *label_acc = gtk_widget_get_accessible (label);
  AtkRelationSet *relations;
  AtkRelation *relation;
  AtkStateSet *states;
  gchar *name = NULL;

  expect (ATK_IS_OBJECT (acc) && ATK_IS_OBJECT (label_acc), "widgets have accessibles");
  /* The same widget must give back the same pointer. */
  expect (gtk_widget_get_accessible (button) == acc, "a widget keeps its accessible");
  expect (acc != label_acc, "each widget has its own accessible");

  atk_object_set_name (acc, "Close");
  /* g_object_get returns a copy, freed below. The name is read both through the getter and as a
     property. */
  g_object_get (acc, "accessible-name", &name, NULL);
  expect (g_strcmp0 (atk_object_get_name (acc), "Close") == 0
          && g_strcmp0 (name, "Close") == 0, "accessible name round trip");
  g_free (name);

  atk_object_add_relationship (acc, ATK_RELATION_LABELLED_BY, label_acc);
  /* The second add must find the existing relation, and add_target skips the duplicate, so the
     target count stays 1. */
  atk_object_add_relationship (acc, ATK_RELATION_LABELLED_BY, label_acc);
  relations = atk_object_ref_relation_set (acc);
  relation = atk_relation_set_get_relation_by_type (relations, ATK_RELATION_LABELLED_BY);
  expect (relation != NULL && atk_relation_get_target (relation)->len == 1,
          "a relation holds its target once");
  /* Only the set carries a reference; the relation was borrowed from it and is not unreffed. */
  g_object_unref (relations);

  states = atk_object_ref_state_set (acc);
  /* add_state returns TRUE only if FOCUSED was not set already. DEFUNCT must still read as unset,
     which shows the two states use separate bits. */
  expect (ATK_IS_STATE_SET (states) && atk_state_set_add_state (states, ATK_STATE_FOCUSED)
          && atk_state_set_contains_state (states, ATK_STATE_FOCUSED)
          && !atk_state_set_contains_state (states, ATK_STATE_DEFUNCT),
          "state sets keep states apart");
  g_object_unref (states);

  expect (ATK_IS_ACTION (acc) && atk_action_get_n_actions (ATK_ACTION (acc)) == 0,
          "the default accessible answers queries with nothing");
}

int
main (int argc, char **argv)
{
  GtkWidget *window, *notebook, *vbox, *label, *button;
  GtkStatusIcon *icon;
  const char *cancel;
  const char *style_type;
  GdkPixbuf *info;

  /* Russian, to prove the translations are found beside the DLLs. Through
   * the C runtime libintl reads; LANG stays, GLib takes its charset from it. */
  putenv ("LANGUAGE=ru");
  gtk_init (&argc, &argv);

  /* The default settings object only exists after gtk_init. */
  g_object_set (gtk_settings_get_default (), "gtk-theme-name", "MS-Windows", NULL);

  window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title (GTK_WINDOW (window), "GTK check");
  gtk_window_set_default_size (GTK_WINDOW (window), 360, 200);
  notebook = gtk_notebook_new ();
  vbox = gtk_vbox_new (FALSE, 6);
  label = gtk_label_new (NULL);
  /* The layout keeps the markup-free text, which is compared at the first check after show_all. */
  gtk_label_set_markup (GTK_LABEL (label),
                        "<b>Bold</b> <i>italic</i> <span foreground=\"blue\">blue</span> "
                        "\320\237\321\200\320\270\320\262\320\265\321\202");
  button = gtk_button_new_from_stock (GTK_STOCK_CANCEL);
  /* Clicking Cancel ends the main loop before the timeout does. */
  g_signal_connect (button, "clicked", G_CALLBACK (gtk_main_quit), NULL);
  gtk_box_pack_start (GTK_BOX (vbox), label, TRUE, TRUE, 0);
  gtk_box_pack_start (GTK_BOX (vbox), button, FALSE, FALSE, 0);
  gtk_notebook_append_page (GTK_NOTEBOOK (notebook), vbox, gtk_label_new ("First"));
  gtk_notebook_append_page (GTK_NOTEBOOK (notebook), gtk_label_new ("Second page"),
                            gtk_label_new ("Second"));
  gtk_container_add (GTK_CONTAINER (window), notebook);
  g_signal_connect (window, "map-event", G_CALLBACK (on_map), NULL);

  icon = gtk_status_icon_new_from_stock (GTK_STOCK_INFO);
  gtk_status_icon_set_tooltip (icon, "GTK check");
  gtk_status_icon_set_visible (icon, TRUE);

  gtk_widget_show_all (window);

  expect (strcmp (pango_layout_get_text (gtk_label_get_layout (GTK_LABEL (label))),
                  "Bold italic blue \320\237\321\200\320\270\320\262\320\265\321\202") == 0,
          "Pango markup parsed");
  /* gettext returns the msgid itself when no catalog supplies a translation, so a different string
     proves the Russian catalog was found. */
  cancel = g_dpgettext2 ("gtk20", "Stock label", "_Cancel");
  expect (strcmp (cancel, "_Cancel") != 0, "gtk20 Russian translation found");
  style_type = G_OBJECT_TYPE_NAME (gtk_widget_get_style (button));
  /* GtkStyle is the base class; a loaded theme engine supplies a subclass of it. */
  expect (strcmp (style_type, "GtkStyle") != 0, "MS-Windows theme engine loaded");
  /* Returns a new reference, released just below. */
  info = gtk_widget_render_icon (button, GTK_STOCK_INFO, GTK_ICON_SIZE_MENU, NULL);
  expect (info != NULL, "built-in stock icon rendered");
  if (info)
    g_object_unref (info);
  check_accessibility (button, label);

  /* 3000 ms, then the loop ends without any user input. */
  g_timeout_add (3000, quit_soon, NULL);
  gtk_main ();

  g_object_unref (icon);
  gtk_widget_destroy (window);

  /* cancel points at catalog-owned text and style_type at the static type name, so both are still
     valid here. */
  printf ("gtk-check: GTK+ %u.%u.%u, style %s, cancel=\"%s\", %d failure(s)\n",
          gtk_major_version, gtk_minor_version, gtk_micro_version, style_type, cancel,
          failures);
  if (failures == 0)
    printf ("gtk-check: OK\n");
  /* Exit status 1 when any check failed. */
  return failures == 0 ? 0 : 1;
}
