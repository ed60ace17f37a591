#!/usr/bin/env python3
"""plugin_states.py SAVED OUT_DIR

Writes saved states that no instance of the plugin wrote, in the form SAVED has (a state
that plugin_host saved: LV2 state text, or the VST3 host's XML holding the component's
bytes), one file per case in OUT_DIR, and prints their names:

  deep.state      XML nested 50,000 deep (over 300 KB)
  nested.state    XML opened 20,000 deep within 64 KB
  garbage.state   bytes that are no XML at all
  count.state     (LV2 only) the state string "-1." followed by base64: a byte count that
                  no block can have
"""
import os
import re
import struct
import sys

MAGIC = 0x21324356  # what JUCE's copyXmlToBinary writes first
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: the byte count, '.', then six bits a character
    taken from the lowest bit of the first byte up."""
    chars = (len(data) * 8 + 5) // 6
    padded = data + b"\0" * 3
    out = []
    for i in range(0, len(data), 3):
        value = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16
        out.extend(TABLE[(value >> shift) & 63] for shift in (0, 6, 12, 18))
    return f"{len(data)}." + "".join(out[:chars])


def plugin_bytes(xml):
    return struct.pack("<II", MAGIC, len(xml)) + xml + b"\0"


def main():
    saved, out_dir = sys.argv[1], sys.argv[2]
    data = open(saved, "rb").read()
    cases = {
        "deep": plugin_bytes(b"<zavizov>" + b"<a>" * 50000 + b"</a>" * 50000 + b"</zavizov>"),
        "nested": plugin_bytes(b"<zavizov>" + b"<a x='/>'>" * 6000),
        "garbage": b"\x01\x02 not a state \xff" * 8,
    }
    lv2 = b"StateString" in data
    if lv2:
        # The state string is the one quoted literal that follows the StateString property.
        pattern = re.compile(rb'(StateString>?\s*)"[^"]*"')
        if not pattern.search(data):
            sys.exit("no state string in " + saved)
        texts = {name: juce_base64(raw) for name, raw in cases.items()}
        texts["count"] = "-1." + "AbCd" * 16
        for name, text in texts.items():
            state = pattern.sub(lambda m: m.group(1) + b'"' + text.encode() + b'"', data, count=1)
            open(os.path.join(out_dir, name + ".state"), "wb").write(state)
            print(name + ".state")
        return
    # The VST3 host's state: its own XML, copied to binary, the component's bytes in base64.
    (magic, length) = struct.unpack("<II", data[:8])
    if magic != MAGIC:
        sys.exit("not a state JUCE's host wrote: " + saved)
    xml = data[8:8 + length]
    pattern = re.compile(rb"(<IComponent>)[^<]*(</IComponent>)")
    if not pattern.search(xml):
        sys.exit("no component state in " + saved)
    for name, raw in cases.items():
        text = juce_base64(raw).encode()
        changed = pattern.sub(lambda m: m.group(1) + text + m.group(2), xml, count=1)
        open(os.path.join(out_dir, name + ".state"), "wb").write(plugin_bytes(changed))
        print(name + ".state")


if __name__ == "__main__":
    main()
