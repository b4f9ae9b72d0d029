#pragma once

#include "search/SearchDocument.h"

#include <cstddef>

namespace quorvel {

// A list of documents that the index reads one at a time, for a caller that keeps its entries in a form of
// its own: each document is made on the thread that prepares it and goes with its batch, so that a long
// list is never held a second time as documents. Every call may come from several threads at once.
class SearchDocumentSource {
public:
    virtual ~SearchDocumentSource() = default;

    virtual size_t size() const = 0;
    // The document at `index`, made anew at every call.
    virtual SearchDocument document(size_t index) const = 0;
    // The units of text its document brings, or about as many: they size the index's batches and arenas.
    virtual size_t units(size_t index) const = 0;
    // The document when the source holds it as one already, so that it is read in place; nothing otherwise.
    virtual const SearchDocument* held(size_t /*index*/) const { return nullptr; }
};

} // namespace quorvel
