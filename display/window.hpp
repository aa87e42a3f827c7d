// Servicing the window "image": keys and the close button.
#pragma once

// Waits up to `milliseconds` for a key while handling the window's events
// (slider callbacks run here); the key code, or -1.
int waitForKey(int milliseconds);

// Handles pending window events without waiting long; the key code, or -1.
int pollWindowKey();

// True once the operator has closed the window with its close button.
bool mosaicWindowClosed();
