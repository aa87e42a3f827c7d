"""What fanview's Python tests, benchmarks and soak runs share (standard
library and the Debian tools the tests already need). Every test, benchmark
and script imports from here and from nowhere else in tests/:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/
    from support.web import Web, get

  processes  paths of the build, the private network and namespaces, programs
             run and watched, a test case with a scratch folder
  packets    the sensor's datagrams, senders, and capture files written, read
             and recorded
  viewer     fanview started and watched, its window under the private X
             server, the scene whose colours are known
  pictures   pictures and videos: PPM screenshots, ffprobe, ffmpeg's digests
  web        fanview-web started, asked over HTTP and flooded
  browser    headless Chromium driven over its DevTools pipe
"""
