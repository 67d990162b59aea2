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

// The next unit of `buffer` at or after `from`. White space between values is skipped.
Frame nextFrame(const QByteArray& buffer, int from = 0);

} // namespace YiFraming
