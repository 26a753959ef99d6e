// desktop_refusal: the one place an unopened page is told to.
#include "core/desktop_refusal.h"

#include <atomic>

namespace {

// Asked from the GUI and the tray thread.
std::atomic<void (*)(const std::string&)> refusal_report{nullptr};

}  // namespace

void desktop_refusal_on_report(void (*report)(const std::string& what))
{
    refusal_report = report;
}

void desktop_refusal_report(const std::string& what)
{
    if (auto report = refusal_report.load())
        report(what);
}
