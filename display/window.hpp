// The window "image": opening it, showing the mosaic, and servicing its keys,
// sliders and close button. Display thread only.
#pragma once

#include <opencv2/core.hpp>

constexpr const char* kWindowName = "image";
constexpr int kWindowWidth = 1200;  // set on every change of geometry
constexpr int kWindowHeight = 800;

// Creates the window "image" with flags 0: resizable, the mosaic scaled to it.
void openMosaicWindow();

// Shows a black picture of the window's size and lets the window system map
// it, so the first pair's show does not pay for that (start-up).
void prepareMosaicWindow();

// Adds a slider with positions 0 to `maxPosition` to the window; `onMoved`
// runs inside the key waits with the new position.
void addWindowSlider(const char* name, int maxPosition, void (*onMoved)(int position, void* userData));

// Shows `picture` (not empty) in the window, after setting the window to
// 1200 x 800 when the viewer composer's fan tables were rebuilt (its geometry changed)
// since the last show. Drawn on screen in the next key wait.
void showMosaic(const cv::Mat& picture);

// True when the fan tables were rebuilt since the last show, so the next show
// resizes the window.
bool windowResizeOwed();

// Waits up to `milliseconds` for a key while handling the window's events
// (slider callbacks run here); the key code, or -1.
int waitForKey(int milliseconds);

// Handles pending window events without waiting long (about a millisecond
// with the Qt backend); the key code, or -1.
int pollWindowKey();

// True once the operator has closed the window, for instance with its close
// button. False before openMosaicWindow.
bool mosaicWindowClosed();
