# The serial ports of a build tree's Wine prefixes, each line named once with
# who uses it. Every prefix declares the same ports (cmake/wine/env.sh reads
# MORQUILL_DECLARED_PORTS from this file): COMn is the pty link wine/ttyN,
# which socat makes while a line runs (cmake/wine/line.sh start A B). A line
# is a pair: the port a Windows program opens, then the one its far end reads.
# The CMakeLists take their ports from here and hand them to their programs
# and scripts; scripts run outside ctest (make demo) read this file as env.sh does.
set(MORQUILL_DECLARED_PORTS 12 13 14 15 16 17 18 19)

# The line of each tree's Wine session (fixtures `wine` and `e2e_wine`, cmake/wine/session.sh),
# up for the whole run, taken with RESOURCE_LOCK serial_line:
#   Windows tree: tests/win's programs (MORQUILL_TEST_PORT and MORQUILL_TEST_PEER);
#   native tree: morquill-send's program tests (tests/send, the far end read by its pty link).
set(MORQUILL_SESSION_LINE 12 13)

# tests/faults, in the Windows tree: each test starts and ends its relay (fault_line.sh).
#   faults.unplugged and faults.port_names (RESOURCE_LOCK fault_line_14_15):
set(MORQUILL_FAULT_LINE 14 15)
#   faults.stalled, some 20 s of write time-outs on a line of its own:
set(MORQUILL_STALL_LINE 16 17)

# The end-to-end line, started and ended by each user:
#   native tree's prefix: tests/e2e and tools.exit_status (RESOURCE_LOCK line18);
#   prefixes of their own: board.e2e (build/native/board-e2e), dist.bundle (build/native/dist-bundle);
#   the Windows tree's prefix: make demo (scripts/demo.sh).
set(MORQUILL_E2E_LINE 18 19)

# A port declared with no line behind it: Wine opens it, then every
# configuration call and write fails. COM14 in the native tree's prefix,
# where no fault test runs: morquill-send's notice tests (tests/send).
set(MORQUILL_NO_DEVICE_PORT 14)
