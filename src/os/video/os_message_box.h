// Modal message boxes for start-up and shutdown failures. A box is shown only where a display
// exists; the caller always logs the same text, so nothing is lost on a machine without one.
// Main thread; the box blocks until the player answers.
#pragma once

namespace os {

enum class MessageBoxKind { Error, Warning, Information };

// Returns 1 for yes / OK, 0 for no, -1 when no box was shown.
using MessageBoxHandler = int (*)(const char* caption, const char* text, MessageBoxKind kind,
                                  bool yesNo);

// Whether a box can be shown at all: a display server is named in the environment.
bool canShowMessageBoxes();

// Shows a box with an OK button; true when it was shown.
bool showMessageBox(const char* caption, const char* text, MessageBoxKind kind);

// Asks a yes/no question; `defaultAnswer` when no box can be shown.
bool askYesNo(const char* caption, const char* text, MessageBoxKind kind, bool defaultAnswer);

// Replaces the system's boxes (tests record them instead); null restores the system's.
void setMessageBoxHandler(MessageBoxHandler handler);

}  // namespace os
