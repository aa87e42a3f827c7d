// Everything fanview-web keeps, as values main builds and owns and passes
// by reference to the server and the composition loops. Nothing of it lives
// at namespace scope: a test builds fresh values, and each sensor served
// (--sensor) has a ServedSensor of its own.
//
// Threads (each value's header names the thread that writes each field):
//   main         parses the settings, builds these values, opens a capture,
//                starts and stops the rest;
//   receiver     (live only, one per sensor) receives its sensor's
//                datagrams into its ring;
//   composition  (live only, one per sensor) takes each pair from its
//                sensor's ring: history, track, live composition, stream,
//                status, calibration run, timing;
//   unknown      (live with --sensor) counts the datagrams of senders no
//                sensor names;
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

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "intake/pair_ring.hpp"
#include "intake/receiver.hpp"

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
#include "intake/unknown_senders.hpp"
#include "tools/web/web_answer.hpp"
#include "tools/web/web_settings.hpp"
#include "tools/web/web_status.hpp"

// What fanview-web keeps of one sensor it serves, live or from a capture.
struct ServedSensor {
    explicit ServedSensor(const WebSettings& settings, std::string name = kDefaultSensorName,
                          std::string address = std::string())
        : name(std::move(name)), address(std::move(address)), source(livePairSource(history, track, stream)),
          receiver(ring), review(settings.serverThreads)
    {
    }
    ServedSensor(const ServedSensor&) = delete;
    ServedSensor& operator=(const ServedSensor&) = delete;

    const std::string name;     // sensor=NAME in requests
    const std::string address;  // the sender it takes, or empty: every sender
    bool cameraOn = false;      // main, at its making: its mosaics show --camera's device (the first sensor's)
    // Where its pairs come from: the live values below (the default), or
    // `capture` once main has opened one. Main, before the server starts.
    PairSource source;
    PairRing ring;                // live: its receiver's pairs for its composition thread
    Receiver receiver;            // live: joined for `address` only when there is one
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

using ServedSensors = std::vector<std::unique_ptr<ServedSensor>>;

// One per --sensor, in the order given; without any, one sensor of every
// sender (or of --source's, on a capture).
ServedSensors sensorsOf(const WebSettings& settings);

struct WebState {
    explicit WebState(const WebSettings& settings)
        : settings(settings), guard(settings.limits), sensors(sensorsOf(settings))
    {
    }

    const WebSettings& settings;  // main's; read-only once this is built
    // This start of the server: 16 lowercase hex digits, random. Main,
    // before the server starts. Pairs and their answers by
    // number belong to one run, so a cache never mixes two.
    std::string run;
    ConnectionGuard guard;
    SendTiming timing;
    const ServedSensors sensors;  // at least one; the vector never changes after the start
    UnknownSenders unknownSenders;  // live with --sensor: datagrams from no sensor's address (main starts it)
};

// The sensor a request names (sensor=NAME), or the only one when it names
// none; nullptr with the refusal otherwise: a name no sensor has (404), a
// bad name (400), or no name while several are served (400, naming them).
ServedSensor* requestedSensor(WebState& web, const Request& request, Reply& refusal);

// "a, b and c": the words in turn, for messages.
std::string inWords(const std::vector<std::string>& words);

// The sensors' names in words.
std::string sensorNames(const WebState& web);
