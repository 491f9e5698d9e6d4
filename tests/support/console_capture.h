// Captures the console lines written through pdv::console_out / console_err while alive.
#pragma once

#include "core/console.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace pdv::test {

// Collects what is written to std::cout and std::cerr in one string that a test can query. Two
// stream buffers, swapped in on construction, append to that string in order of arrival, and the
// destructor puts the earlier buffers back. One mutex guards the string, so other threads may
// write while a test reads.
class ConsoleCapture {
public:
    ConsoleCapture()
        : out_(this)
        , err_(this)
    {
        old_out_ = console_redirect(std::cout, &out_);
        old_err_ = console_redirect(std::cerr, &err_);
    }
    ~ConsoleCapture()
    {
        // Done in the body, while out_ and err_ still exist, so neither stream is left pointing at
        // a destroyed buffer.
        console_redirect(std::cout, old_out_);
        console_redirect(std::cerr, old_err_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        std::istringstream is(text_);
        std::string l;
        // A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
        while (std::getline(is, l))
            out.push_back(l);
        return out;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> g(m_);
        return text_;
    }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    int count(const std::string& piece) const
    {
        const std::string t = text();
        int n = 0;
        // Resumes after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
        for (size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + piece.size()))
            ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_);
        text_.clear();
    }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(ConsoleCapture* owner)
            : owner_(owner)
        {
        }

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::lock_guard<std::mutex> g(owner_->m_);
            owner_->text_.append(s, static_cast<size_t>(n));
            return n;
        }
        // No put area is ever set, so single characters arrive here and land in the text at once,
        // without a flush.
        int_type overflow(int_type c) override
        {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> g(owner_->m_);
                owner_->text_.push_back(static_cast<char>(c));
            }
            return c;
        }

    private:
        ConsoleCapture* owner_;
    };

    mutable std::mutex m_;
    std::string text_;
    Buf out_;
    Buf err_;
    std::streambuf* old_out_ = nullptr;
    std::streambuf* old_err_ = nullptr;
};

} // namespace pdv::test
