"""Holds a serial port as another program that uses the instrument holds it (open, with the
exclusive flock the library takes as well) while it runs a command, and ends with the
command's exit status.

hold_port.py PORT COMMAND [ARGUMENT...]
"""

import fcntl
import os
import subprocess
import sys

port = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(port, fcntl.LOCK_EX | fcntl.LOCK_NB)
sys.exit(subprocess.run(sys.argv[2:]).returncode)
