#pragma once

#include <QByteArray>

// Splits the Yi command port's byte stream into JSON values. The camera writes objects back
// to back with no separator (one read may hold part of one, one, or several); a string value
// may itself contain "}{", braces or escaped quotes, so the split follows the JSON syntax
// instead of looking for "}{".
namespace YiFraming {

struct Frame {
    enum Kind {
        Empty,      // nothing but white space from `from` on
        Value,      // a complete object or array in [begin, end)
        Incomplete, // an object or array starts at begin but has not ended yet
        Garbage,    // [begin, end) cannot start a value: skip it (end is the next '{' or the end)
    };
    Kind kind = Empty;
    int begin = 0;
    int end = 0;
};

// Where the scan of a value that has not ended yet stopped. Kept between reads, it lets the
// scan go on from there once more bytes have been appended, instead of starting over: a value
// costs time linear in its size however many reads bring it.
struct Scan {
    int begin = -1; // start of the value; -1: no value being scanned
    int pos = 0;    // next byte to look at
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    bool active() const { return begin >= 0; }
    // The buffer lost its first `count` bytes (all before `begin`).
    void shift(int count)
    {
        if (active()) {
            begin -= count;
            pos -= count;
        }
    }
};

// The next unit of `buffer` at or after `from`. White space between values is skipped.
// A pure function of its arguments.
Frame nextFrame(const QByteArray& buffer, int from = 0);

// The same, resuming `scan` when it is active (its value is then the unit looked at, and
// `from` is not used). An Incomplete result leaves `scan` active for the next call; every other
// result leaves it inactive.
Frame nextFrame(const QByteArray& buffer, int from, Scan* scan);

} // namespace YiFraming
