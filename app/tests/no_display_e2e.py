#!/usr/bin/env python3
"""The desktop program started where there is no display: it ends at once with a failure status
and says why on standard error, before it has made its data folder."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tavrel-no-display-")
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "TAVREL_DATA_DIR")}
        env.update({f"XDG_{k}_HOME": os.path.join(work, k.lower()) for k in ("CONFIG", "DATA", "CACHE", "STATE")})
        env["XDG_RUNTIME_DIR"] = work  # no Wayland socket in it
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")
        done = subprocess.run([args.binary], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)
        failures = []
        if done.returncode != 1:
            failures.append(f"the program ends with status 1 (it ended with {done.returncode})")
        if not done.stderr.startswith("error while building Tavrel: cannot open display"):
            failures.append(f"standard error tells why ({done.stderr!r})")
        if os.path.exists(os.path.join(work, "data", "org.pendlewick.tavrel")):
            failures.append("no data folder is made")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
