// An MJPG AVI written from frames already encoded as JPEG pictures
// (tools/render/jpeg_frame.hpp), through libavformat's AVI muxer: each frame
// is stored as it is given, a key frame, in the order of the calls. The file
// is readable as it grows; its index is written on close.
//
// One thread at a time (the caller's); the writer keeps no frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVPacket;

struct AviWriter {
    AVFormatContext* file = nullptr;  // open from openAviWriter to closeAviWriter
    AVStream* stream = nullptr;       // the one video stream, owned by `file`
    AVPacket* packet = nullptr;       // reused for every frame; points at the caller's bytes
    int rate = 1;                     // the nominal frame rate is rate / rateBase frames per second
    int rateBase = 1;
    int64_t frames = 0;               // written so far
};

// The frame rate as a fraction rate / rateBase, with rateBase a power of ten
// up to 1000: the image library's video writer rounds a rate this way, so a
// video's nominal rate is what it was before this writer.
void videoRateFraction(double frameRate, int& rate, int& rateBase);

// Creates `path` for a video of width x height frames at `frameRate` frames
// a second; false (with `error`) when it cannot, and nothing is left open.
bool openAviWriter(AviWriter& writer, const std::string& path, double frameRate, int width, int height,
                   std::string& error);

// Appends one JPEG picture as the next frame.
bool writeAviFrame(AviWriter& writer, const std::vector<uint8_t>& jpeg, std::string& error);

// Writes the index and closes the file; always frees the writer. False (with
// `error`) when the end of the file cannot be written.
bool closeAviWriter(AviWriter& writer, std::string& error);
