"""Writes a timeline with the OpenTimelineIO library from a JSON description.

Usage: otio_reference.py DESCRIPTION.json OUTPUT.otio

The description mirrors the objects Kestrun writes:
  timeline: {"name", "global_start_time": time|null, "tracks": [track]}
  track:    {"name", "kind": "Video"|"Audio", "children": [clip]}
  clip:     {"name", "source_range": range|null, "media_reference": ref|null,
             "markers": [marker]}
  ref:      {"target_url", "available_range": range|null}
  marker:   {"name", "color", "marked_range": range, "comment"}
  range:    {"start_time": time, "duration": time}
  time:     {"value", "rate"}
"""

import json
import sys

import opentimelineio as otio


def rational_time(d):
    return otio.opentime.RationalTime(d["value"], d["rate"])


def time_range(d):
    if d is None:
        return None
    return otio.opentime.TimeRange(rational_time(d["start_time"]), rational_time(d["duration"]))


def marker(d):
    return otio.schema.Marker(
        name=d["name"],
        marked_range=time_range(d["marked_range"]),
        color=d["color"],
        comment=d["comment"],
    )


def clip(d):
    ref = d["media_reference"]
    media = None
    if ref is not None:
        media = otio.schema.ExternalReference(
            target_url=ref["target_url"], available_range=time_range(ref["available_range"])
        )
    c = otio.schema.Clip(name=d["name"], media_reference=media, source_range=time_range(d["source_range"]))
    for m in d["markers"]:
        c.markers.append(marker(m))
    return c


def track(d):
    t = otio.schema.Track(name=d["name"], kind=d["kind"])
    for c in d["children"]:
        t.append(clip(c))
    return t


def timeline(d):
    start = d["global_start_time"]
    tl = otio.schema.Timeline(
        name=d["name"], global_start_time=rational_time(start) if start is not None else None
    )
    for t in d["tracks"]:
        tl.tracks.append(track(t))
    return tl


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        description = json.load(f)
    otio.adapters.write_to_file(timeline(description), sys.argv[2])


if __name__ == "__main__":
    main()
