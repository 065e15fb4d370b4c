// Buffered I/O: `BufReader`, `BufWriter`, `LineWriter` and the line policy `LineWriterShim`.
#pragma once

#include "keel/std/io/buffered/bufreader.hpp"
#include "keel/std/io/buffered/bufwriter.hpp"
#include "keel/std/io/buffered/linewriter.hpp"
#include "keel/std/io/buffered/linewritershim.hpp"

namespace keel::std::io {
using buffered::BufReader;
using buffered::BufWriter;
using buffered::IntoInnerError;
using buffered::LineWriter;
using buffered::LineWriterShim;
using buffered::WriterPanicked;
}  // namespace keel::std::io
