# SPDX-License-Identifier: GPL-2.0
"""A record of stbtree-record, read line by line into the box's state and
its events. Anything the replay cannot trust stops it with one line that
names the record's line and what is wrong (RecordError)."""

import re
from dataclasses import dataclass, field

FORMAT = 1
# A longer line is not one the recorder writes: a write's bytes are at most
# 512, escaped at most four bytes each.
LINE_MAX = 64 * 1024

# The events this replay knows, with their fields in the order the module
# defines them (the format files' fields, ftrace's common_ ones aside).
# "console" is the kernel's own printk event: the module's log lines.
EVENT_FIELDS = {
    "stbtree_write": ("path", "count", "result", "bytes"),
    "stbtree_show": ("path", "text"),
    "stbtree_set_value": ("path", "result", "text"),
    "stbtree_vendor_call": ("symbol", "args", "out", "status", "ns"),
    "stbtree_vendor_refused": ("symbol", "why"),
    "console": ("msg",),
}
# A write's and a show's path is the file's, under /proc; a set's is the
# path as stbtree_set_value was given it.
PROC = b"/proc/"

# The trace's own text of one event: TASK-PID, maybe (TGID), [CPU], maybe the
# irq flags, the time in seconds, the event's name, its fields.
TRACE_LINE = re.compile(
    rb"^\s*(?P<task>.+?)-(?P<pid>\d+)\s+(?:\(\s*[\d-]+\)\s+)?\[(?P<cpu>\d+)\]\s+"
    rb"(?:\S{4,5}\s+)?(?P<time>\d+\.\d+):\s+(?P<event>\w+):\s?(?P<body>.*)$"
)
# name="quoted, escaped" or name=bare (which begins with no quote: a quote
# without its end is a cut field)
FIELD = re.compile(rb'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^"\s]\S*|))(?:\s+|$)')
CONSOLE_TIME = re.compile(rb"^\[\s*\d+\.\d+\] ")
ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)", re.S)
SIMPLE_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"\\": b"\\", b'"': b'"'}


class RecordError(Exception):
    def __init__(self, line, what):
        super().__init__(f"line {line}: {what}")


@dataclass
class Event:
    line: int
    task: str
    pid: int
    time: float
    name: str
    fields: dict


@dataclass
class Record:
    kernel: str = ""
    has_log: bool = False  # with the box's printk:console events
    state: dict = field(default_factory=dict)  # path -> bytes, in record order
    events: list = field(default_factory=list)


def unescape(text):
    """The bytes of a C-escaped text (\\n, \\t, \\r, \\\\, \\", \\xHH, \\NNN)."""

    def one(m):
        code = m.group(1)
        if code[:1] == b"x" and len(code) == 3:
            return bytes([int(code[1:], 16)])
        if code[:1].isdigit():
            return bytes([int(code, 8) & 0xFF])
        if code in SIMPLE_ESCAPES:
            return SIMPLE_ESCAPES[code]
        raise ValueError(f"unknown escape \\{code.decode(errors='replace')}")

    return ESCAPE.sub(one, text)


def quoted(text):
    """A text as the replay prints it: in double quotes, C escapes."""
    out = []
    for b in text:
        c = chr(b)
        if c in "\\\"":
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append(f"\\x{b:02x}")
    return '"' + "".join(out) + '"'


def text(value):
    return value.decode(errors="replace")


def in_tree(path):
    """A path the module's tree can hold: progress, or under stb/, with no
    empty, . or .. component."""
    parts = path.split("/")
    if path != "progress" and (parts[0] != "stb" or len(parts) < 2):
        return False
    return all(p not in ("", ".", "..") for p in parts)


def lines(stream):
    """(number, bytes without the line feed) of each line; a line over
    LINE_MAX and a last line without its line feed are refused."""
    number = 0
    while True:
        number += 1
        line = stream.readline(LINE_MAX + 1)
        if not line:
            return
        if len(line) > LINE_MAX and not line.endswith(b"\n"):
            size = len(line)
            while line and not line.endswith(b"\n"):
                line = stream.readline(1 << 20)
                size += len(line)
            raise RecordError(number, f"a line of {size} bytes (at most {LINE_MAX}): not a record's line")
        if not line.endswith(b"\n"):
            raise RecordError(number, "a cut line (no line feed at its end): the record was cut short")
        yield number, line[:-1]


def parse_fields(number, name, body):
    """The event's fields by name, each as the record's bytes (quoted ones
    unescaped); the names must be the event's, in its order."""
    if name == "console":
        # (4.4 hands its consoles the line behind its time stamp)
        return {"msg": CONSOLE_TIME.sub(b"", body, count=1)}
    found, pos = {}, 0
    while pos < len(body):
        m = FIELD.match(body, pos)
        if not m:
            raise RecordError(number, f"a cut or damaged {name} event at byte {pos} of its fields")
        key = m.group(1).decode()
        value = m.group(3) if m.group(2) is None else m.group(2)
        try:
            found[key] = unescape(value) if m.group(2) is not None else value
        except ValueError as e:
            raise RecordError(number, f"{name}'s {key}: {e}") from None
        pos = m.end()
    if tuple(found) != EVENT_FIELDS[name]:
        raise RecordError(
            number,
            f"{name} with the fields ({' '.join(found)}), not ({' '.join(EVENT_FIELDS[name])}): "
            "a cut or damaged line",
        )
    return found


def header_line(number, line, record, seen_fields):
    """One '# ' line of the header or the end."""
    word, _, rest = line[2:].partition(b" ")
    word = word.decode(errors="replace")
    if word == "kernel":
        record.kernel = rest.decode(errors="replace")
    elif word == "fields":
        name, *names = rest.decode(errors="replace").split(" ")
        if name not in EVENT_FIELDS:
            raise RecordError(number, f"the module of this record has an event {name} that this replay does not know: "
                              "a record of another module version; replay it with that version's stbtree-replay")
        if tuple(names) != EVENT_FIELDS[name]:
            raise RecordError(number, f"the record's {name} has the fields ({' '.join(names)}), this replay knows "
                              f"({' '.join(EVENT_FIELDS[name])}): a record of another module version; "
                              "replay it with that version's stbtree-replay")
        seen_fields.add(name)
    elif word == "state":
        path, _, text = rest.partition(b" ")
        path = path.decode(errors="replace")
        if not in_tree(path):
            raise RecordError(number, f"the state of '{path}', a path outside the module's tree")
        if len(text) < 2 or text[:1] != b'"' or text[-1:] != b'"':
            raise RecordError(number, f"the state of '{path}' without its text in double quotes: a cut line")
        try:
            record.state[path] = unescape(text[1:-1])
        except ValueError as e:
            raise RecordError(number, f"the state of '{path}': {e}") from None
    else:
        raise RecordError(number, f"an unknown header line '# {word}'")


def read(stream):
    """The Record in STREAM (binary), or RecordError."""
    record, seen_fields, events_at, end, number = Record(), set(), None, None, 0
    trace_lines = 0
    for number, line in lines(stream):
        if number == 1:
            if not line.startswith(b"# stbtree-record "):
                raise RecordError(1, "not a record of stbtree-record (it begins with something else)")
            if line != b"# stbtree-record %d" % FORMAT:
                raise RecordError(1, f"a record of format {line[17:].decode(errors='replace')}, "
                                  f"this replay reads format {FORMAT}")
            continue
        if end is not None:
            raise RecordError(number, "a line after the record's end")
        if line == b"# trace":
            events_at = number
            missing = sorted(set(EVENT_FIELDS) - seen_fields - {"console"})
            if missing:
                raise RecordError(number, f"the record names no fields for {', '.join(missing)}: "
                                  "a record of another module version")
            record.has_log = "console" in seen_fields
            if not record.state:
                raise RecordError(number, "a record without the box's state")
        elif events_at is None:
            if not line.startswith(b"# "):
                raise RecordError(number, "an event before the header's end ('# trace')")
            header_line(number, line, record, seen_fields)
        elif line.startswith(b"# end "):
            end = (number, line[6:])
        elif line.startswith(b"# lost "):
            raise RecordError(number, f"the box lost {line[7:].decode(errors='replace')} events (its trace "
                              "buffer was full): record again, shorter or with a larger buffer_size_kb")
        else:
            trace_lines += 1
            last = record.events[-1] if record.events else None
            if last and last.name == "console" and not last.fields.get("ended") and not TRACE_LINE.match(line):
                log_line(last, line)
            else:
                record.events.append(event(number, line, record.state))
    if end is None:
        raise RecordError(number + 1 if events_at else 1,
                          "the record ends without its '# end' line: it was cut short")
    if end[1] != str(trace_lines).encode():
        raise RecordError(end[0], f"the record says {end[1].decode(errors='replace')} lines of events, it holds "
                          f"{trace_lines}: lines are missing")
    return record


def log_line(console, line):
    """A line of the log line before it: the kernel's console event keeps
    a logged line feed (and 4.4's its last one, which ends the event)."""
    if line == b"":
        console.fields["ended"] = True
    else:
        console.fields["msg"] += b"\n" + line


def event(number, line, state):
    m = TRACE_LINE.match(line)
    if not m:
        raise RecordError(number, "not a trace event's line: a cut or damaged line")
    name = m.group("event").decode()
    if name not in EVENT_FIELDS:
        raise RecordError(number, f"an unknown event '{name}' (this replay knows {', '.join(EVENT_FIELDS)})")
    fields = parse_fields(number, name, m.group("body"))
    path = fields.get("path")
    if name in ("stbtree_write", "stbtree_show"):
        if not path.startswith(PROC) or path[len(PROC):].decode(errors="replace") not in state:
            raise RecordError(number, f"{name} on '{text(path)}', a path outside the module's tree")
        fields["path"] = path[len(PROC):]
    elif name == "stbtree_set_value" and fields["result"] != b"0" and not in_tree(text(path)):
        # (a set of a path that no row has is the module's to answer 0)
        raise RecordError(number, f"{name} of '{text(path)}', a path outside the module's tree, set")
    return Event(number, m.group("task").decode(errors="replace"), int(m.group("pid")),
                 float(m.group("time")), name, fields)
