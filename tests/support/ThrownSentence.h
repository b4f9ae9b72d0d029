#pragma once

#include "runtime/AppError.h"

#include <QString>
#include <gtest/gtest.h>

namespace quorvel {

// The sentence of the AppError message that `call` throws; an empty text when it throws none.
template <typename Call> QString thrownSentence(Call&& call)
{
    try {
        call();
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isMessage());
        return error.sentence();
    }
    return {};
}

} // namespace quorvel
