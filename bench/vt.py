# A small model of an xterm-like terminal: enough of it to follow what ncurses
# sends for TERM=xterm-256color, so the benchmark can count the cells an update
# really changed. Rows and columns count from 0 here. Erasing and scrolling fill
# with the current background (the terminal has bce); the cursor waits past the
# last column after a character went there (xenl) until the next character.

import codecs

DEFAULT_FG = 7
DEFAULT_BG = 0


class Attr:
    __slots__ = ("fg", "bg", "bold", "underline", "reverse", "blink")

    def __init__(self):
        self.fg = DEFAULT_FG
        self.bg = DEFAULT_BG
        self.bold = False
        self.underline = False
        self.reverse = False
        self.blink = False

    def copy(self):
        a = Attr()
        a.fg, a.bg, a.bold = self.fg, self.bg, self.bold
        a.underline, a.reverse, a.blink = self.underline, self.reverse, self.blink
        return a


def _visible(ch, a):
    """What a person sees in a cell: a blank shows only its background."""
    fg, bg = (a.bg, a.fg) if a.reverse else (a.fg, a.bg)
    if ch == " " and not a.underline:
        return (" ", bg)
    return (ch, fg, bg, a.bold, a.underline, a.blink)


class Terminal:
    def __init__(self, rows=25, columns=80):
        self.rows, self.columns = rows, columns
        self.attr = Attr()
        self.grid = [[_visible(" ", self.attr)] * columns for _ in range(rows)]
        self.y = self.x = 0
        self.pending_wrap = False
        self.top, self.bottom = 0, rows - 1
        self.autowrap = True
        self.saved = (0, 0, Attr())
        self.last_char = None
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self._state = "ground"
        self._seq = ""

    # What the benchmark reads.

    def snapshot(self):
        return [row[:] for row in self.grid]

    def row_text(self, y):
        return "".join(cell[0] for cell in self.grid[y])

    def text(self):
        return "\n".join(self.row_text(y) for y in range(self.rows))

    @staticmethod
    def changed_cells(before, after):
        """The cells that differ, and the UTF-8 bytes of their characters."""
        cells = nbytes = 0
        for row_a, row_b in zip(before, after):
            for a, b in zip(row_a, row_b):
                if a != b:
                    cells += 1
                    nbytes += len(b[0].encode("utf-8"))
        return cells, nbytes

    # Input.

    def feed(self, data: bytes):
        for ch in self._decoder.decode(data):
            self._char(ch)

    def _char(self, ch):
        st = self._state
        if st == "ground":
            if ch == "\x1b":
                self._state, self._seq = "esc", ""
            elif ch == "\x9b":
                self._state, self._seq = "csi", ""
            elif ord(ch) < 0x20 or ch == "\x7f":
                self._control(ch)
            else:
                self._print(ch)
        elif st == "esc":
            if ch in "[":
                self._state, self._seq = "csi", ""
            elif ch == "]":
                self._state, self._seq = "osc", ""
            elif ch in "()*+-./#% ":
                self._state = "esc_skip1"
            else:
                self._state = "ground"
                self._escape(ch)
        elif st == "esc_skip1":
            self._state = "ground"
        elif st == "csi":
            if "\x40" <= ch <= "\x7e":
                self._state = "ground"
                self._csi(self._seq, ch)
            elif ch == "\x1b":
                self._state, self._seq = "esc", ""
            elif ord(ch) < 0x20:
                self._control(ch)
            else:
                self._seq += ch
        elif st == "osc":
            if ch == "\x07":
                self._state = "ground"
            elif ch == "\x1b":
                self._state = "osc_esc"
        elif st == "osc_esc":
            self._state = "ground" if ch == "\\" else "osc"

    # Cells.

    def _blank(self):
        a = Attr()
        a.bg = self.attr.bg
        a.fg = self.attr.fg
        a.reverse = self.attr.reverse
        return _visible(" ", a)

    def _print(self, ch):
        if self.pending_wrap and self.autowrap:
            self.x = 0
            self._linefeed()
        self.pending_wrap = False
        self.grid[self.y][self.x] = _visible(ch, self.attr)
        self.last_char = ch
        if self.x == self.columns - 1:
            self.pending_wrap = True
        else:
            self.x += 1

    def _linefeed(self):
        if self.y == self.bottom:
            self._scroll_up(self.top, self.bottom, 1)
        elif self.y < self.rows - 1:
            self.y += 1

    def _scroll_up(self, top, bottom, n):
        n = min(n, bottom - top + 1)
        del self.grid[top:top + n]
        for _ in range(n):
            self.grid.insert(bottom - n + 1, [self._blank()] * self.columns)

    def _scroll_down(self, top, bottom, n):
        n = min(n, bottom - top + 1)
        del self.grid[bottom - n + 1:bottom + 1]
        for _ in range(n):
            self.grid.insert(top, [self._blank()] * self.columns)

    def _control(self, ch):
        if ch == "\r":
            self.x, self.pending_wrap = 0, False
        elif ch in "\n\x0b\x0c":
            self._linefeed()
            self.pending_wrap = False
        elif ch == "\b":
            if self.pending_wrap:
                self.pending_wrap = False
                self.x = max(0, self.x - 1)
            else:
                self.x = max(0, self.x - 1)
        elif ch == "\t":
            self.x = min(self.columns - 1, (self.x // 8 + 1) * 8)
            self.pending_wrap = False
        # BEL, SO, SI and the rest change no cell.

    def _escape(self, ch):
        if ch == "7":
            self.saved = (self.y, self.x, self.attr.copy())
        elif ch == "8":
            self.y, self.x, a = self.saved
            self.attr = a.copy()
            self.pending_wrap = False
        elif ch == "D":
            self._linefeed()
        elif ch == "E":
            self.x = 0
            self._linefeed()
        elif ch == "M":
            if self.y == self.top:
                self._scroll_down(self.top, self.bottom, 1)
            elif self.y > 0:
                self.y -= 1
        elif ch == "c":
            self.__init__(self.rows, self.columns)
        # ESC = and ESC > (keypad) change no cell.

    def _csi(self, seq, final):
        private = seq[:1] if seq[:1] in "?>=<" else ""
        body = seq[len(private):]
        if any(c in body for c in " !\"#$%&'"):
            return  # sequences with intermediates change no cell here
        params = []
        for p in body.split(";") if body else []:
            params.append(int(p.split(":")[0]) if p.split(":")[0].isdigit() else 0)

        def arg(i, default=1):
            v = params[i] if i < len(params) else 0
            return v if v else default

        if private:
            if final in "hl" and 7 in params:
                self.autowrap = final == "h"
            return
        R, C = self.rows, self.columns
        if final in "Hf":
            self.y = min(R - 1, arg(0) - 1)
            self.x = min(C - 1, arg(1) - 1)
        elif final == "A":
            self.y = max(self.top if self.y >= self.top else 0, self.y - arg(0))
        elif final in "Be":
            self.y = min(self.bottom if self.y <= self.bottom else R - 1, self.y + arg(0))
        elif final in "Ca":
            self.x = min(C - 1, self.x + arg(0))
        elif final == "D":
            self.x = max(0, self.x - arg(0))
        elif final == "E":
            self.y, self.x = min(R - 1, self.y + arg(0)), 0
        elif final == "F":
            self.y, self.x = max(0, self.y - arg(0)), 0
        elif final in "G`":
            self.x = min(C - 1, arg(0) - 1)
        elif final == "d":
            self.y = min(R - 1, arg(0) - 1)
        elif final == "J":
            how = params[0] if params else 0
            b = self._blank()
            if how == 0:
                self.grid[self.y][self.x:] = [b] * (C - self.x)
                for y in range(self.y + 1, R):
                    self.grid[y] = [b] * C
            elif how == 1:
                self.grid[self.y][:self.x + 1] = [b] * (self.x + 1)
                for y in range(0, self.y):
                    self.grid[y] = [b] * C
            elif how in (2, 3):
                for y in range(R):
                    self.grid[y] = [b] * C
        elif final == "K":
            how = params[0] if params else 0
            b = self._blank()
            row = self.grid[self.y]
            if how == 0:
                row[self.x:] = [b] * (C - self.x)
            elif how == 1:
                row[:self.x + 1] = [b] * (self.x + 1)
            elif how == 2:
                row[:] = [b] * C
        elif final == "X":
            n = min(arg(0), C - self.x)
            self.grid[self.y][self.x:self.x + n] = [self._blank()] * n
        elif final == "P":
            n = min(arg(0), C - self.x)
            row = self.grid[self.y]
            del row[self.x:self.x + n]
            row.extend([self._blank()] * n)
        elif final == "@":
            n = min(arg(0), C - self.x)
            row = self.grid[self.y]
            row[self.x:self.x] = [self._blank()] * n
            del row[C:]
        elif final == "L":
            if self.top <= self.y <= self.bottom:
                self._scroll_down(self.y, self.bottom, arg(0))
                self.x = 0
        elif final == "M":
            if self.top <= self.y <= self.bottom:
                self._scroll_up(self.y, self.bottom, arg(0))
                self.x = 0
        elif final == "S":
            self._scroll_up(self.top, self.bottom, arg(0))
        elif final == "T" and len(params) <= 1:
            self._scroll_down(self.top, self.bottom, arg(0))
        elif final == "r":
            top = arg(0) - 1
            bottom = (params[1] if len(params) > 1 and params[1] else R) - 1
            if top < bottom:
                self.top, self.bottom = top, min(bottom, R - 1)
                self.y = self.x = 0
        elif final == "m":
            self._sgr(params or [0])
        elif final == "b":
            if self.last_char is not None:
                for _ in range(arg(0)):
                    self._print(self.last_char)
            return
        elif final == "s":
            self.saved = (self.y, self.x, self.attr.copy())
        elif final == "u":
            self.y, self.x, a = self.saved
        else:
            return  # t, n, c, h, l and others change no cell
        self.pending_wrap = False

    def _sgr(self, ps):
        a = self.attr
        i = 0
        while i < len(ps):
            p = ps[i]
            if p == 0:
                self.attr = a = Attr()
            elif p == 1:
                a.bold = True
            elif p == 22:
                a.bold = False
            elif p == 4:
                a.underline = True
            elif p == 24:
                a.underline = False
            elif p == 5:
                a.blink = True
            elif p == 25:
                a.blink = False
            elif p == 7:
                a.reverse = True
            elif p == 27:
                a.reverse = False
            elif 30 <= p <= 37:
                a.fg = p - 30
            elif p == 39:
                a.fg = DEFAULT_FG
            elif 40 <= p <= 47:
                a.bg = p - 40
            elif p == 49:
                a.bg = DEFAULT_BG
            elif 90 <= p <= 97:
                a.fg = p - 90 + 8
            elif 100 <= p <= 107:
                a.bg = p - 100 + 8
            elif p in (38, 48) and i + 1 < len(ps):
                if ps[i + 1] == 5 and i + 2 < len(ps):
                    if p == 38:
                        a.fg = ps[i + 2]
                    else:
                        a.bg = ps[i + 2]
                    i += 2
                elif ps[i + 1] == 2 and i + 4 < len(ps):
                    rgb = ("rgb",) + tuple(ps[i + 2:i + 5])
                    if p == 38:
                        a.fg = rgb
                    else:
                        a.bg = rgb
                    i += 4
            i += 1
