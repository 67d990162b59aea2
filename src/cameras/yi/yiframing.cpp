#include "cameras/yi/yiframing.h"

namespace YiFraming {

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Goes on scanning the value of `scan` up to the end of the buffer. Returns the index just past
// the bracket that closes the value, or -1 when the buffer ends first. Brackets inside strings
// do not count; a backslash escapes the next character of a string. A closing bracket of the
// other kind still closes a level: the parser then rejects the value, which is dropped whole.
int scanValue(const QByteArray& buffer, Scan& scan)
{
    const char* data = buffer.constData();
    const int size = buffer.size();
    for (int i = scan.pos; i < size; ++i) {
        const char c = data[i];
        if (scan.inString) {
            if (scan.escaped)
                scan.escaped = false;
            else if (c == '\\')
                scan.escaped = true;
            else if (c == '"')
                scan.inString = false;
            continue;
        }
        switch (c) {
        case '"':
            scan.inString = true;
            break;
        case '{':
        case '[':
            ++scan.depth;
            break;
        case '}':
        case ']':
            if (--scan.depth == 0)
                return i + 1;
            break;
        default:
            break;
        }
    }
    scan.pos = size;
    return -1;
}

} // namespace

Frame nextFrame(const QByteArray& buffer, int from)
{
    Scan scan;
    return nextFrame(buffer, from, &scan);
}

Frame nextFrame(const QByteArray& buffer, int from, Scan* scan)
{
    Frame frame;
    if (!scan->active()) {
        int pos = qMax(0, from);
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
        *scan = Scan();
        scan->begin = pos;
        scan->pos = pos;
    }
    frame.begin = scan->begin;
    const int end = scanValue(buffer, *scan);
    if (end < 0) {
        frame.kind = Frame::Incomplete;
        frame.end = buffer.size();
        return frame;
    }
    *scan = Scan();
    frame.kind = Frame::Value;
    frame.end = end;
    return frame;
}

} // namespace YiFraming
