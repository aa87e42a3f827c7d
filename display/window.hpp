// Servicing the window "image": keys and the close button. Display thread
// only; the window is created by openMosaicWindow (frame_composition.hpp).
#pragma once

// Waits up to `milliseconds` for a key while handling the window's events
// (slider callbacks run here); the key code, or -1.
int waitForKey(int milliseconds);

// Handles pending window events without waiting long (about a millisecond
// with the Qt backend); the key code, or -1.
int pollWindowKey();

// True once the operator has closed the window, for instance with its close
// button. False before openMosaicWindow.
bool mosaicWindowClosed();
