// Everything fanview-web keeps, as values main builds and owns and passes
// by reference to the server and the composition loop. Nothing of it lives
// at namespace scope: a test builds fresh values, and a program serving
// several sensors makes a ServedSensor for each.
//
// Threads (each value's header names the thread that writes each field):
//   main         parses the settings, builds these values, opens a capture,
//                starts and stops the rest;
//   composition  (live only: main's own thread after the start) takes each
//                pair from the ring: history, track, live composition,
//                stream, status, calibration run, timing;
//   network      the server's one thread for every socket: the guard, the
//                stream's clients, the status's client count, the timing;
//   workers      settings.serverThreads of them answer requests: they read
//                every value, compose pictures for review (ReviewFrames),
//                start and stop the calibration run;
//   export       one thread for kept stretches and clips, with the clip's
//                encoder threads;
//   watcher      a capture's, extending its index as the file grows.
//
// Lock order. Each value has its own lock and every function takes and
// releases it within the call, so no lock of tools/web is held while
// another is taken: a function that reads several values (statusJson, the
// endpoints) gathers from each in turn. The only nesting is inside a
// capture: a fetch holds its FetchReader's lock while it reads the file and
// takes no other lock meanwhile. Keep it so: where one lock must be taken
// while another is held, write the order here, outermost first.
#pragma once

#include <string>

#include "tools/web/calibration_run.hpp"
#include "tools/web/camera_history.hpp"
#include "tools/web/capture_source.hpp"
#include "tools/web/coded_pairs.hpp"
#include "tools/web/connection_guard.hpp"
#include "tools/web/frame_stream.hpp"
#include "tools/web/live_composition.hpp"
#include "tools/web/live_history.hpp"
#include "tools/web/pair_source.hpp"
#include "tools/web/review_frames.hpp"
#include "tools/web/send_timing.hpp"
#include "tools/web/target_track.hpp"
#include "tools/web/web_settings.hpp"
#include "tools/web/web_status.hpp"

// What fanview-web keeps of one sensor it serves, live or from a capture.
struct ServedSensor {
    explicit ServedSensor(const WebSettings& settings)
        : source(livePairSource(history, track, stream)), review(settings.serverThreads)
    {
    }
    ServedSensor(const ServedSensor&) = delete;
    ServedSensor& operator=(const ServedSensor&) = delete;

    // Where its pairs come from: the live values below (the default), or
    // `capture` once main has opened one. Main, before the server starts.
    PairSource source;
    LiveHistory history;          // live
    CameraHistory camera;         // live with --camera
    TargetTrack track;            // live
    CaptureSource capture;        // a capture
    LiveComposition composition;  // live; empty on a capture
    FrameStream stream;           // live; no frame ever comes on a capture
    WebStatus status;
    CalibrationRun calibration;
    ReviewFrames review;
    CodedPairs codedPairs;        // server workers: /pair.bin's gzip codes
};

struct WebState {
    explicit WebState(const WebSettings& settings) : settings(settings), guard(settings.limits), sensor(settings) {}

    const WebSettings& settings;  // main's; read-only once this is built
    // This start of the server: 16 lowercase hex digits, random. Main,
    // before the server starts. Pairs and their answers by
    // number belong to one run, so a cache never mixes two.
    std::string run;
    ConnectionGuard guard;
    SendTiming timing;
    ServedSensor sensor;
};
