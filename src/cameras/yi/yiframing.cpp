#include "cameras/yi/yiframing.h"

namespace YiFraming {

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Index just past the bracket that closes the value opened at `begin`, or -1 when the
// buffer ends first. Brackets inside strings do not count; a backslash escapes the next
// character of a string. A closing bracket of the other kind still closes a level: the
// parser then rejects the value, which is dropped as a whole.
int valueEnd(const QByteArray& buffer, int begin)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (int i = begin; i < buffer.size(); ++i) {
        const char c = buffer.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            if (--depth == 0)
                return i + 1;
            break;
        default:
            break;
        }
    }
    return -1;
}

} // namespace

Frame nextFrame(const QByteArray& buffer, int from)
{
    Frame frame;
    int pos = from;
    while (pos < buffer.size() && isJsonSpace(buffer.at(pos)))
        ++pos;
    frame.begin = pos;
    frame.end = pos;
    if (pos >= buffer.size())
        return frame;

    const char first = buffer.at(pos);
    if (first != '{' && first != '[') {
        // Resynchronise at the next object; the camera sends nothing else at the top level.
        const int next = buffer.indexOf('{', pos);
        frame.kind = Frame::Garbage;
        frame.end = next < 0 ? buffer.size() : next;
        return frame;
    }
    const int end = valueEnd(buffer, pos);
    if (end < 0) {
        frame.kind = Frame::Incomplete;
        frame.end = buffer.size();
        return frame;
    }
    frame.kind = Frame::Value;
    frame.end = end;
    return frame;
}

} // namespace YiFraming
