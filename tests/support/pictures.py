"""Pictures and videos, read with the Debian tools.

Pictures
  Image(width, height, data)     an RGB picture: pixel(x, y), bounding_box(...)
  parse_ppm(blob)                an Image from binary PPM (screenshots)
  parse_png(blob)                an Image from PNG (decoded by ImageMagick)
Videos
  probe_video(path)              codec, size, frames read and rate (ffprobe)
  video_frames(path)             (codec, frames read) of the first stream
  decode_errors(path)            (exit status, messages) of a full decode
  frame_digests(path)            ffmpeg's MD5 of every decoded frame
  mean_psnr(video, folder)       mean PSNR of a video's frames against PNGs
"""

import json
import os
import subprocess

from .processes import run


class Image:
    """An RGB picture: width, height and rows of bytes."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def bounding_box(self, colour, box=None):
        """(x, y, width, height) of the smallest box holding every pixel of
        `colour` (r, g, b) within `box` (x, y, width, height; default the
        whole image), or None when there is none."""
        bx, by, bw, bh = box if box else (0, 0, self.width, self.height)
        pattern = bytes(colour)
        left = top = right = bottom = None
        for y in range(max(by, 0), min(by + bh, self.height)):
            start = (y * self.width + max(bx, 0)) * 3
            end = (y * self.width + min(bx + bw, self.width)) * 3
            row = self.data[start:end]
            first = last = None
            position = row.find(pattern)
            while position != -1:
                if position % 3 == 0:
                    if first is None:
                        first = position
                    last = position
                    position = row.find(pattern, position + 3)
                else:
                    position = row.find(pattern, position + 1)
            if first is None:
                continue
            first_x, last_x = max(bx, 0) + first // 3, max(bx, 0) + last // 3
            left = first_x if left is None else min(left, first_x)
            right = last_x if right is None else max(right, last_x)
            top = y if top is None else top
            bottom = y
        if left is None:
            return None
        return left, top, right - left + 1, bottom - top + 1


def parse_ppm(blob):
    """An Image from binary PPM (P6, 8 bits per channel)."""
    fields = []
    position = 0
    while len(fields) < 4:
        while blob[position:position + 1].isspace():
            position += 1
        if blob[position:position + 1] == b"#":
            position = blob.index(b"\n", position) + 1
            continue
        end = position
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[position:end])
        position = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    position += 1  # the single blank after the maximum value
    return Image(width, height, blob[position:position + width * height * 3])


def parse_png(blob):
    """An Image from PNG bytes, its alpha left out."""
    return parse_ppm(subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=blob, capture_output=True,
                                    check=True).stdout)


def probe_video(path):
    """codec_name, width, height, nb_read_frames (every frame decoded) and
    r_frame_rate of the first video stream, as text."""
    result = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height,nb_read_frames,r_frame_rate", "-of",
                  "default=noprint_wrappers=1", path], timeout=None)
    assert result.returncode == 0, result.stderr
    return dict(line.split("=", 1) for line in result.stdout.splitlines())


def video_frames(path):
    """(codec, frames read) of a video's first stream, by ffprobe."""
    result = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,nb_read_frames", "-of", "json", path], timeout=300)
    assert result.returncode == 0, result.stderr
    stream = json.loads(result.stdout)["streams"][0]
    return stream["codec_name"], int(stream["nb_read_frames"])


def decode_errors(path):
    """Exit status and error messages of decoding the whole file; (0, "") when clean."""
    result = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], timeout=None)
    return result.returncode, result.stderr


def frame_digests(video):
    """ffmpeg's MD5 of every decoded frame, in order."""
    result = run(["ffmpeg", "-v", "error", "-i", video, "-f", "framemd5", "-"])
    assert result.returncode == 0, result.stderr
    return [line for line in result.stdout.splitlines() if not line.startswith("#")]


def mean_psnr(video, folder):
    """Mean over the frames of each frame's PSNR in dB (R, G and B together)
    against the PNG of its pair; ffmpeg decodes both to RGB and pairs them
    by order."""
    stats = os.path.normpath(folder) + "-psnr.txt"
    tick = "settb=1/25,setpts=N,format=rgb24"  # frame k against picture k, whatever the rates
    result = run(["ffmpeg", "-v", "error", "-i", video, "-pattern_type", "glob", "-i", os.path.join(folder, "*.png"),
                  "-lavfi", "[0:v]%s[v];[1:v]%s[p];[v][p]psnr=stats_file=%s" % (tick, tick, stats), "-f", "null", "-"],
                 timeout=1800)  # a second or so per 10 pairs, more on a busy machine
    assert result.returncode == 0, result.stderr
    with open(stats) as f:
        values = [float(field.split(":")[1]) for line in f for field in line.split() if field.startswith("psnr_avg:")]
    assert len(values) == len(os.listdir(folder)), (len(values), len(os.listdir(folder)))
    return sum(values) / len(values)
