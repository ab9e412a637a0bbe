"""The boot payloads: zel starts from the library and the specs serialized at build time, and a copy
of zel whose payload is damaged anywhere (its directory, a module's or a spec's records) refuses to
start, saying so and exiting with code 1, instead of running a different library."""
import os
import re
import shutil
import stat
import subprocess
import tempfile

from zeltest import ZEL, run, check, finish

generated = os.path.join(os.path.dirname(ZEL), "generated")
with open(ZEL, "rb") as f:
    image = f.read()


def embedded(file, name):
    """The bytes of a generated payload array, and where they are in zel."""
    with open(os.path.join(generated, file)) as f:
        text = f.read()
    body = text[text.index("{", text.index(name + "[]")) + 1:text.index("};")]
    payload = bytes(int(x) for x in re.findall(r"\d+", body))
    at = image.find(payload)
    check(at >= 0 and image.find(payload, at + 1) < 0, f"{name} is in zel exactly once")
    return payload, at


# The library is the same: the library's words and system are there.
r = run(stdin="print [length? words-of system/words system/codecs/zelbin/name]\n")
check(r.returncode == 0 and b"Zelbin" in r.stdout, f"start-up from the payload: {r.stdout[-300:]!r}")

tmp = tempfile.mkdtemp(prefix="zel-payload-")
for file, name in [("boot_payload.cpp", "payload"), ("interface_payload.cpp", "interface_payload")]:
    payload, at = embedded(file, name)
    # Positions: the sizes, the first record's size word, early and late in the payload.
    positions = [0, 4, 8, 9, 12, 40, len(payload) // 3, len(payload) // 2, len(payload) - 2]
    for i, pos in enumerate(positions):
        damaged = bytearray(image)
        damaged[at + pos] ^= 0x10
        path = os.path.join(tmp, f"{name}{i}")
        with open(path, "wb") as f:
            f.write(damaged)
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
        r = subprocess.run([path], input=b"print 1\n", capture_output=True, timeout=60)
        out = r.stdout.decode("utf-8", "replace")
        check(r.returncode == 1, f"{name} byte {pos} damaged: exit code 1, got {r.returncode}: {out[-200:]!r}")
        check("Error: Zelbin compressed data corrupted!" in out or "Start-up failed" in out,
              f"{name} byte {pos} damaged: says so, got {out[-200:]!r}")
shutil.rmtree(tmp)
finish()
