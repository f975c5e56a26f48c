// A std::ostream over a ConsoleWriter, for console modes written against streams: text is
// gathered until the stream is flushed and then goes out in one write, so a line flushed as a
// whole never interleaves with another writer's line.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "base/ConsoleWriter.h"

namespace lumora {

class ConsoleStream : public std::ostream {
public:
    explicit ConsoleStream(ConsoleWriter& writer) : std::ostream(nullptr), buf_(writer) {
        rdbuf(&buf_);
    }
    ~ConsoleStream() override { flush(); }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(ConsoleWriter& writer) : writer_(writer) {}
        ~Buf() override { sync(); }

    protected:
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof()))
                pending_ += traits_type::to_char_type(c);
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            pending_.append(s, static_cast<size_t>(n));
            return n;
        }
        int sync() override {
            if (!pending_.empty()) writer_.Write(pending_);
            pending_.clear();
            return 0;
        }

    private:
        ConsoleWriter& writer_;
        std::string pending_;
    };

    Buf buf_;
};

}  // namespace lumora
