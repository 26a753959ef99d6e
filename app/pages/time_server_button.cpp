// time_server_button: the command as a child process, its output appended
// to a text view as it comes; the window's reader lets go of the port while
// it runs, as a port has one reader at a time.
#include "pages/time_server_button.h"

#include "core/printed.h"
#include "core/program_files.h"
#include "gps/receiver_reader.h"
#include "pages/section_frame.h"
#include "ui/gui_state.h"

#include <libintl.h>

#include <vector>

namespace {

// State of the single run, shared by the click handler, the two pipe watches and the child watch;
// it is reset whole at each new click.
struct Run {
    bool running = false;
    bool reader_was_running = false;
    GtkWidget* dialog = nullptr;
    GtkTextBuffer* buffer = nullptr;  // our own reference: outlives the window
    // Counts the stdout and stderr watches still open; together with exited it decides when the
    // run is over.
    int open_pipes = 0;
    bool exited = false;
    int status = 0;
};

Run run;

void append(const std::string& text)
{
    if (run.buffer == nullptr)
        return;
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(run.buffer, &end);
    gtk_text_buffer_insert(run.buffer, &end, text.c_str(), static_cast<gint>(text.size()));
}

// Once the child has ended and both of its pipes are read to the end.
void finish_if_done()
{
    // The child's exit and the end of each pipe can arrive in any order; only the last of the
    // three reports the result, so no output is lost after "Done.".
    if (!run.exited || run.open_pipes > 0)
        return;
    GError* error = nullptr;
    const bool ok = g_spawn_check_wait_status(run.status, &error);
    append(std::string("\n") + (ok ? gettext("Done.") : printed(gettext("Failed: %s"), error->message)) + "\n");
    if (error != nullptr)
        g_error_free(error);
    run.running = false;
    // Only now may the port reader take the port back, since the child no longer runs.
    if (run.reader_was_running)
        start_thread_com_read();
    if (run.dialog != nullptr)
        gtk_dialog_set_response_sensitive(GTK_DIALOG(run.dialog), GTK_RESPONSE_CLOSE, TRUE);
}

gboolean output_ready(GIOChannel* channel, GIOCondition, gpointer)
{
    gchar buffer[512];
    gsize read = 0;
    // At most 512 bytes are read per wake; longer output is read over several calls as the watch
    // fires again.
    const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &read, nullptr);
    if (read > 0) {
        // The command's progress line keeps its place on a terminal with a
        // carriage return: here each is a line of its own.
        std::string text(buffer, read);
        for (char& c : text)
            if (c == '\r')
                c = '\n';
        append(text);
    }
    // NORMAL or AGAIN keep the watch; end of file or an error ends this pipe, so its count drops
    // and the watch is removed.
    if (status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN)
        return G_SOURCE_CONTINUE;
    --run.open_pipes;
    finish_if_done();
    return G_SOURCE_REMOVE;
}

void child_exited(GPid pid, gint status, gpointer)
{
    g_spawn_close_pid(pid);
    run.exited = true;
    run.status = status;
    finish_if_done();
}

void watch(int fd)
{
    GIOChannel* channel = g_io_channel_unix_new(fd);
    // The channel closes its fd when its last reference goes; after this unref only the watch
    // holds one, and it is dropped when output_ready returns G_SOURCE_REMOVE.
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), output_ready, nullptr);
    g_io_channel_unref(channel);
    ++run.open_pipes;
}

void dialog_response(GtkDialog* dialog, gint, gpointer)
{
    // The window's close box also sends a response; while the command runs it is ignored, so the
    // output and the outcome stay in view.
    if (!run.running)
        gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also with the main window, whatever the command is doing.
void dialog_destroyed(GtkWidget*, gpointer)
{
    // Clearing the pointer keeps finish_if_done and the next click from touching a destroyed
    // window; the buffer lives on without it.
    run.dialog = nullptr;
}

std::vector<std::string> command()
{
    return program_command_as_administrator({"--configure-time-server", "--measure-delay"});
}

}  // namespace

GtkWidget* time_server_button_new()
{
    // Without a way to run the command as administrator there is no button, and the caller gets
    // null.
    if (command().empty())
        return nullptr;
    GtkWidget* button = gtk_button_new_with_label(gettext("Set up the time server…"));
    set_page_tooltip(button,
                     "Tells the time server (chrony) about the receiver as measured: writes its file "
                     "corvanta.conf, measures the receiver's delay first when it is not known (60 s), turns the "
                     "feed on, starts the Corvanta service and checks that the server selects the receiver. Asks "
                     "for the administrator's password. The service then reads the receiver, not this window.");
    g_signal_connect(button, "clicked", G_CALLBACK(time_server_button_clicked), nullptr);
    return button;
}

void time_server_button_clicked(GtkButton*, gpointer)
{
    // A second click during a run does nothing; otherwise the previous window and buffer are
    // dropped before a fresh Run.
    if (run.running)
        return;
    if (run.dialog != nullptr)
        gtk_widget_destroy(run.dialog);
    if (run.buffer != nullptr)
        g_object_unref(run.buffer);
    run = Run{};
    // This reference, not the view's, keeps the text readable by time_server_run_text after the
    // window is closed.
    run.buffer = gtk_text_buffer_new(nullptr);

    run.dialog = gtk_dialog_new_with_buttons(gettext("Set up the time server"), GTK_WINDOW(gui_state().main_window),
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE,
                                             nullptr);
    GtkWidget* view = gtk_text_view_new_with_buffer(run.buffer);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_set_size_request(scrolled, 560, 260);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(run.dialog)->vbox), scrolled, TRUE, TRUE, 4);
    g_signal_connect(run.dialog, "response", G_CALLBACK(dialog_response), nullptr);
    g_signal_connect(run.dialog, "destroy", G_CALLBACK(dialog_destroyed), nullptr);
    // Close stays insensitive until the run ends or the spawn fails.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(run.dialog), GTK_RESPONSE_CLOSE, FALSE);
    gtk_widget_show_all(run.dialog);

    std::vector<std::string> args = command();
    std::string shown;
    for (const std::string& a : args)
        shown += (shown.empty() ? "" : " ") + a;
    append(shown + "\n");
    std::vector<char*> argv;
    // argv points into the strings of args, which live to the end of this function; a null ends
    // the list.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Whether the reader ran has to be read before it is stopped, so that it is restarted
    // afterwards only in that case.
    run.reader_was_running = is_thread_com_read_running();
    stop_thread_com_read();
    GPid pid = 0;
    int out = -1;
    int err = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, nullptr, &out, &err, &error)) {
        // When the spawn fails, the stop is undone and Close is enabled at once; running stays
        // false, so the next click can start again.
        append(printed(gettext("Failed: %s"), error->message) + "\n");
        g_error_free(error);
        if (run.reader_was_running)
            start_thread_com_read();
        gtk_dialog_set_response_sensitive(GTK_DIALOG(run.dialog), GTK_RESPONSE_CLOSE, TRUE);
        return;
    }
    run.running = true;
    watch(out);
    watch(err);
    g_child_watch_add(pid, child_exited, nullptr);
}

std::string time_server_run_text()
{
    // Empty before the first click; after one, this is the last run's text, even once its window
    // is gone.
    if (run.buffer == nullptr)
        return {};
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(run.buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(run.buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

bool time_server_running()
{
    return run.running;
}
