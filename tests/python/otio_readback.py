"""Reads a .otio file with the OpenTimelineIO library and prints a JSON summary.

Usage: otio_readback.py FILE.otio

Summary: {"name", "global_start_time": time|null, "tracks": [
  {"name", "kind", "clips": [{"name", "target_url"|null, "target_path"|null, "available_range"|null,
    "source_range"|null, "trimmed_duration": time,
    "markers": [{"name", "color", "start": time, "duration": time}]}]}]}
with time = [value, rate] and range = {"start": time, "duration": time}.
"""

import json
import sys

import opentimelineio as otio
from opentimelineio import url_utils


def rational_time(t):
    return None if t is None else [t.value, t.rate]


def time_range(r):
    if r is None:
        return None
    return {"start": rational_time(r.start_time), "duration": rational_time(r.duration)}


def clip(c):
    ref = c.media_reference
    external = isinstance(ref, otio.schema.ExternalReference)
    return {
        "name": c.name,
        "target_url": ref.target_url if external else None,
        "target_path": str(url_utils.filepath_from_url(ref.target_url)) if external else None,
        "available_range": time_range(ref.available_range) if external else None,
        "source_range": time_range(c.source_range),
        "trimmed_duration": rational_time(c.trimmed_range().duration),
        "markers": [
            {
                "name": m.name,
                "color": m.color,
                "start": rational_time(m.marked_range.start_time),
                "duration": rational_time(m.marked_range.duration),
            }
            for m in c.markers
        ],
    }


def main():
    tl = otio.adapters.read_from_file(sys.argv[1])
    summary = {
        "name": tl.name,
        "global_start_time": rational_time(tl.global_start_time),
        "tracks": [
            {"name": t.name, "kind": t.kind, "clips": [clip(c) for c in t]} for t in tl.tracks
        ],
    }
    json.dump(summary, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
