// headless_main: the service program, corvanta-headless: the receiver, the
// corrections and the time server's feed without GTK or a display.
#include "service/command_line.h"
#include "service/service_main.h"

int main(int argc, char** argv)
{
    CommandLine command = parse_command_line(argc, argv);
    // The service program runs as the service unless asked for the status.
    command.headless = true;
    command.service_program = true;
    command_line_set_up_messages();
    if (const auto answer = command_line_answer(command))
        return *answer;
    return service_main(command);
}
