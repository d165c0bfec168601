"""Formatted records by layout, free-form records, and the console line
rules of the two-unit console (standard input and output not terminals)."""

import digits


# Layout items: ("lit", text) | ("I", w) | ("F", w, d) | ("A", w)
#             | ("rep", k, field) | ("/",) | ("group", k, [items]).

def _flatten(layout):
    """Turns a layout into a flat program with group markers so that the
    processing below can walk it with one position."""
    prog = []
    for item in layout:
        if item[0] == "group":
            prog.append(("gstart", item[1]))
            prog.extend(_flatten(item[2]))
            prog.append(("gend",))
        else:
            prog.append(item)
    return prog


def _render(field, value):
    kind = field[0]
    if kind == "I":
        return digits.integer_field(value, field[1])
    if kind == "F":
        x, limit = value
        return digits.fixed_field(x, field[1], field[2], limit)
    if kind == "A":
        text = value
        w = field[1]
        if w > len(text):
            return " " * (w - len(text)) + text
        return text[:w]
    raise ValueError(kind)


def write_formatted(layout, values):
    """The records (list of str) of one formatted write statement. A real
    value is a pair (float, limit)."""
    prog = _flatten(layout)
    records = []
    current = []
    pc = 0
    group_start = None
    passes_left = 0
    reversion = 0
    for k, item in enumerate(prog):
        if item[0] == "gstart":
            reversion = k
    values = list(values)
    vi = 0
    rep_left = 0  # uses left of a repeated field at prog[pc]

    def end_record():
        records.append("".join(current))
        current.clear()

    while True:
        value_waiting = vi < len(values)
        if pc >= len(prog):
            if not value_waiting:
                break
            end_record()
            pc = reversion
            continue
        item = prog[pc]
        kind = item[0]
        if kind == "lit":
            current.append(item[1])
            pc += 1
        elif kind == "/":
            end_record()
            pc += 1
        elif kind == "gstart":
            group_start = pc
            passes_left = item[1]
            pc += 1
        elif kind == "gend":
            passes_left -= 1
            if passes_left > 0:
                pc = group_start + 1
            else:
                pc += 1
        else:
            if not value_waiting:
                break
            if kind == "rep":
                if rep_left == 0:
                    rep_left = item[1]
                current.append(_render(item[2], values[vi]))
                vi += 1
                rep_left -= 1
                if rep_left == 0:
                    pc += 1
                elif vi >= len(values):
                    # The list ran out inside a repeated field: stop at once.
                    break
            else:
                current.append(_render(item, values[vi]))
                vi += 1
                pc += 1
    end_record()
    return records


def write_free_form(items):
    """The records (list of str) of one free-form statement. Items are
    ("text", s) | ("int", n) | ("real", x)."""
    records = []
    current = []
    pending = 1
    cols_left = 79
    sep_due = False
    for kind, value in items:
        if kind == "text":
            text = value
            sep_due = False
            while True:
                if len(text) < cols_left:
                    current.append(" " * pending + text)
                    pending = 0
                    cols_left -= len(text)
                    break
                part = text[:cols_left]
                current.append(" " * pending + part)
                pending = 0
                records.append("".join(current))
                current = []
                text = text[cols_left:]
                pending = 1
                cols_left = 79
                if not text:
                    break
            continue
        if kind == "int":
            text = digits.integer_text(value)
            cols = 11
        else:
            text = digits.real_text(value)
            cols = 24
        if sep_due:
            cols += 1
        sep_due = True
        pending += cols - len(text)
        if cols < cols_left:
            current.append(" " * pending + text)
            pending = 0
            cols_left -= cols
        else:
            records.append("".join(current))
            current = [" " * pending + text]
            pending = 0
            cols_left = 79 - cols
    records.append("".join(current))
    return records


class Console:
    """The writing console unit when standard input and output are not both
    terminals: its line flag is touched only by writing."""

    def __init__(self):
        self.out = bytearray()
        self.line_open = False

    def show(self, record):
        if self.line_open:
            self.out += b"\r\n"
        rec = record.encode("latin-1") if isinstance(record, str) else record
        self.out += rec[1:]
        self.line_open = True

    def show_all(self, records):
        for r in records:
            self.show(r)

    def raw(self, data):
        self.out += data

    def close(self):
        if self.line_open:
            self.out += b"\r\n"
            self.line_open = False


def file_bytes(records):
    return b"".join(r.encode("latin-1") + b"\r\n" for r in records)
