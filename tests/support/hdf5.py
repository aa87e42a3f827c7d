"""h5py and numpy for the tests that read HDF5 files. h5py is Debian's
(python3-h5py): when another python3 comes first on the PATH, the test
starts again under Debian's."""
import os
import sys

try:
    import h5py  # noqa: F401
    import numpy  # noqa: F401
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise
