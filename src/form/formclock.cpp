/*
 * A settable clock function shared by the whole program; formNow uses it when it is set, and the
 * system clock otherwise.
 */
#include "formclock.h"

namespace {

std::function<QDateTime()> &clockFunction()
{
    // It is created on first use and stays empty until setFormClock is called.
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

QDateTime formNow()
{
    const auto &clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setFormClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}
