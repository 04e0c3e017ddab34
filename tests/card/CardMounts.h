#pragma once
// Real volumes for the card tests, in a mount namespace private to the test process (entered
// by main).

#include "PrivateMounts.h"
#include "Volumes.h"

#include <QString>

#include <ostream>

// Readable QStrings in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

