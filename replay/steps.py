# SPDX-License-Identifier: GPL-2.0
"""The record's events as steps: each write, set by path and show, with
what the box did in it (its result, the driver calls, the log lines, the
text shown) and the answers the box's drivers gave, for the stand-in to give
them again."""

from dataclasses import dataclass, field

# The stand-in's call line starts the handle of DRV_HDMI_Start and _Stop in
# hex; the box's handle is its driver's own. Both are the handle that
# GetHdmiDevice gave in that step, so the comparison names it, not its value.
HANDLE_CALLS = ("DRV_HDMI_Start", "DRV_HDMI_Stop")
DEVICE = "DEVICE"
LOG_PREFIXES = (b"[ERROR] ", b"[DEBUG] ")


@dataclass
class Seen:
    """What one home did in a step."""

    result: str = ""
    calls: list = field(default_factory=list)
    log: list = field(default_factory=list)
    text: bytes = None  # a show's text


@dataclass
class Step:
    number: int
    line: int  # the record's line of the step's event
    kind: str  # write, set or show
    task: str
    time: float
    path: str
    data: bytes  # the bytes written, or the text set
    box: Seen
    answers: dict  # the stand-in's controls: name -> text
    note: str = ""  # why the replay cannot do what the box did


def text(value):
    return value.decode(errors="replace")


def result_of(value):
    """A write's or set's result as both homes say it: a count, or refused."""
    number = int(value)
    return str(number) if number >= 0 else "refused"


def call_line(symbol, args):
    args = args.split()
    if symbol in HANDLE_CALLS and args:
        args = [DEVICE]
    return " ".join([symbol] + args)


def handed_back(out):
    """A call's out field, "cell=N format=N", as {name: number}."""
    values = {}
    for item in text(out).split():
        name, _, value = item.partition("=")
        try:
            values[name] = int(value, 0)
        except ValueError:
            pass
    return values


def answers_of(calls):
    """The stand-in's controls that make it answer as the box's drivers did
    in these calls: the failing functions, the formats and the HDR type read,
    the sink's flags."""
    answers = {"fail": " ".join(sorted({text(c["symbol"]) for c in calls if int(c["status"]) != 0}))}
    for c in calls:
        if int(c["status"]) != 0:
            continue
        symbol, out = text(c["symbol"]), handed_back(c["out"])
        if symbol == "DISP_GetFormat" and "format" in out:
            answers[f"format{text(c['args']).split()[0]}"] = str(out["format"])
        elif symbol == "DISP_GetDispOutput" and "type" in out:
            answers["output"] = str(out["type"])
        elif symbol == "HI_DRV_HDMI_GetSinkCapability" and {"dolby", "hdr10"} <= out.keys():
            answers["sink"] = f"{out['dolby']} {out['hdr10']}"
    return answers


def steps_of(record):
    """(the steps in the record's order, the notes on events that belong to
    no step). Driver calls and log lines belong to the step that their task
    ends next: the write's event comes when the write is done."""
    pending, steps = {}, []
    for e in record.events:
        calls, missing, log = pending.setdefault(e.pid, ([], [], []))
        if e.name == "stbtree_vendor_call":
            calls.append(e.fields)
        elif e.name == "stbtree_vendor_refused":
            missing.append(e.fields)
        elif e.name == "console":
            # as the homes' logs are read: the lines that begin as the
            # module's do (a logged line feed starts a line that does not)
            log.extend(text(line) for line in e.fields["msg"].split(b"\n") if line.startswith(LOG_PREFIXES))
        else:
            steps.append(step_of(len(steps) + 1, e, calls, missing, log))
            del pending[e.pid]
    left = sum(len(c) + len(m) + len(g) for c, m, g in pending.values())
    notes = [f"{left} driver calls and log lines at the record's end belong to no write (one still running "
             "when the recording stopped)"] if left else []
    return steps, notes


def step_of(number, e, calls, missing, log):
    f = e.fields
    kind = {"stbtree_write": "write", "stbtree_set_value": "set", "stbtree_show": "show"}[e.name]
    box = Seen(calls=[call_line(text(c["symbol"]), text(c["args"])) for c in calls], log=list(log))
    if kind == "show":
        box.text, data = f["text"], b""
    else:
        box.result = result_of(f["result"])
        data = f["bytes"] if kind == "write" else f["text"]
    note = ""
    if missing:
        why = "; ".join(f"{text(m['symbol'])} ({text(m['why'])})" for m in missing)
        note = f"on the box a driver function could not be called, {why}: the stand-in has them all"
    if kind == "write" and int(f["count"]) > len(data) and int(f["count"]) <= 512:
        note = f"the record keeps {len(data)} of the write's {int(f['count'])} bytes"
    return Step(number, e.line, kind, f"{e.task}-{e.pid}", e.time, text(f["path"]), data, box, answers_of(calls), note)


def differences(step, replayed, has_log=True):
    """What differs between the box's step and the replay's, one text per
    part; empty when the step is the same."""
    box, parts = step.box, []
    if step.note:
        parts.append(("cannot", step.note, ""))
    if box.result != replayed.result:
        parts.append(("result", box.result, replayed.result))
    if box.calls != replayed.calls:
        parts.append(("calls", " | ".join(box.calls) or "(none)", " | ".join(replayed.calls) or "(none)"))
    if has_log and box.log != replayed.log:
        parts.append(("log", " | ".join(box.log) or "(none)", " | ".join(replayed.log) or "(none)"))
    if box.text != replayed.text:
        parts.append(("text", show(box.text), show(replayed.text)))
    return parts


def show(value):
    from replay.record import quoted

    return "(none)" if value is None else quoted(value)
