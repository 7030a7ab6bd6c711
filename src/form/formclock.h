// "Now" for the form's date and time inputs: what a new form shows and what
// a reset puts back. Tests fix it so saved dates are known in advance.
#pragma once

#include <QDateTime>

#include <functional>

QDateTime formNow();
// An empty function brings back the system clock.
void setFormClock(std::function<QDateTime()> clock);
