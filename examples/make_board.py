#!/usr/bin/env python3
"""Writes the sample board in examples/board: a made-up BBS with a user file,
a configuration, the two message templates and the board's directories.

The board is copied from a DOS machine, so its files and directories carry
upper-case names; TIERLING.CFG names its directories relatively, so a copy of
the board runs anywhere. Run it again to regenerate the board exactly."""

import os
import random
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.join(HERE, "board")
RECORD = 1567

RANKS = [  # name, level granted, minimum score
    ("Newcomer", 20, 10),
    ("Caller", 30, 50),
    ("Regular", 40, 150),
    ("Contributor", 50, 400),
    ("Power User", 60, 1000),
    ("Elder", 80, 2500),
    ("Legend", 100, 6000),
]
RECORD_ONE_TITLE = "Sysop"

# name, score, level, stored title
USERS = [
    ("Night Owl", 120, 30, "Caller"),         # up to date
    ("Blue Falcon", 180, 30, "Caller"),       # promoted to Regular
    ("Marla Quill", 6500, 80, "Elder"),       # promoted to Legend
    ("Zed", 5, 10, ""),                       # rank 0, no title: untouched
    ("Grim Reaper", 3, 10, "Newcomer"),       # rank 0 with a title: emptied
    ("Captain Modem", 410, 40, "Regular"),    # promoted to Contributor
    ("Sunny D", 60, 30, "Regular"),           # fell back to Caller: title only
    ("The Librarian", 2600, 90, "Elder"),     # up to date, level above the rank's
    ("Dot Matrix", 12, 5, ""),                # promoted to Newcomer (rank 1)
    ("Pixel Pete", 1200, 50, "Contributor"),  # promoted to Power User
    ("Hayes Smartmodem", 0, 20, "Newcomer"),  # rank 0 with a title
    ("Baud Rate", 155, 40, "regular"),        # title differs in case only
    ("Lady Ansi", 3100, 60, "Power User"),    # promoted to Elder
    ("Fido", 49, 20, "Newcomer"),             # up to date
    ("Xmodem Kid", 52, 20, "Newcomer"),       # promoted to Caller
    ("Mr. Sysop's Cat", 7000, 255, "Legend"), # up to date at the top rank
    ("Carrier Lost", 405, 50, "Contributor "),  # trailing blank: title rule
    ("Echo Mail", 999, 50, "Contributor"),    # up to date, one point short
    ("Door Game Dan", 1000, 50, "Contributor"),  # promoted to Power User
    ("Ansi Bomber", 150, 30, "Caller"),       # promoted to Regular
    ("Zmodem Zoe", 20, 20, "Caller"),         # fell back to Newcomer (rank 1)
    ("Packet Radio", 300, 45, "Regular"),     # up to date
    ("Telix Tom", 2500, 60, "Power User"),    # promoted to Elder
    ("Wildcat", 75, 10, "Caller"),            # level raised, title kept
    ("QWK Reader", 160, 40, "Regular"),       # up to date
    ("Snowcrash", 6000, 100, "Elder"),        # title only at the top rank
    ("Kermit", 8, 0, ""),                     # rank 0, untouched
    ("RIPscrip Rita", 430, 30, "Caller"),     # promoted to Contributor
    ("Jolly Roger", 1100, 60, "Power User"),  # up to date
    ("Phreak Phil", 40, 20, "Newcomer"),      # up to date
    ("BinkleyTerm", 200, 40, "Regular"),      # up to date
    ("Usenet Ursula", 2700, 80, "Elder"),     # up to date
    ("Offline Olga", 55, 20, "Newcomer"),     # promoted to Caller
    ("Tradewars Ted", 450, 50, "Contributor"),  # up to date
]


def text_field(text, rng):
    data = text.encode("cp437")
    assert len(data) <= 37
    tail = bytes(rng.randrange(32, 127) for _ in range(37 - len(data)))
    return bytes([len(data)]) + data + tail


def record(rng, name="", title="", score=0, level=0):
    # Every byte the ranking does not own holds the board's own data; here it
    # is made-up filler that varies, so any stray write would show.
    rec = bytearray(rng.randrange(256) for _ in range(RECORD))
    rec[0:38] = text_field(name, rng)
    rec[208:246] = text_field(title, rng)
    rec[429] = score & 0xFF
    rec[430] = score >> 8
    rec[451] = level
    return bytes(rec)


def put(buf, offset, data):
    assert offset + len(data) <= len(buf)
    buf[offset:offset + len(data)] = data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    rng = random.Random(1994)
    shutil.rmtree(BOARD, ignore_errors=True)
    lines = ["BBS\\DATA", "BBS"]
    for name, level, minimum in RANKS:
        lines += [name, str(level), str(minimum)]
    lines.append(RECORD_ONE_TITLE)
    write(os.path.join(BOARD, "TIERLING.CFG"), ("\r\n".join(lines) + "\r\n").encode("cp437"))

    users = record(rng) + record(rng, "Sysop", "Sysop", 9999, 255)
    for name, score, level, title in USERS:
        users += record(rng, name, title, score, level)
    write(os.path.join(BOARD, "BBS", "DATA", "USERS.DAT"), users)

    # An earlier run's log, closed with an end-of-file mark that the next
    # block overwrites.
    old_log = (b"\r\n   ---- Tierling v3.0 Log File for: 12-21-2026 at 04:00:02\r\n\r\n"
               b"Night Owl was promoted to a Caller\r\n\x1a")
    write(os.path.join(BOARD, "BBS", "LOGS", "RANKLOG.TXT"), old_log)
    write(os.path.join(BOARD, "BBS", "MISC", "PROMOTED.ANS"), b"\x1b[2JNo promotions yet.\r\n")
    write(os.path.join(BOARD, "BBS", "MSGS", "EMAIL.HDR"), b"")
    write(os.path.join(BOARD, "BBS", "MSGS", "EMAIL.DAT"), b"")

    # The message templates: a header naming the sender and a subject, and a
    # text whose fields the run fills in (greeting, rank, level, points).
    header = bytearray(326)
    put(header, 0, b"\x01")
    put(header, 1, b"Tierling Rank Robot".ljust(30))
    put(header, 41, b"Congratulations!".ljust(30))
    put(header, 101, b"12-22-26 04:00")
    text = bytearray(b" " * 355)
    put(text, 0, b"\x0d")
    put(text, 40, b"|03You have been promoted to the rank of \"|15")
    put(text, 220, b"|03Your security level is now |15")
    put(text, 259, b"|03Points to go:|15")
    put(text, 290, b"|03Keep calling, and thank you!|07")
    write(os.path.join(BOARD, "hdrsup.dat"), bytes(header))
    write(os.path.join(BOARD, "emailsup.dat"), bytes(text))


if __name__ == "__main__":
    main()
