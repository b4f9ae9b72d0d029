#pragma once

#include <QNetworkRequest>

#include <chrono>

namespace quorvel {

// The longest a whole HTTP exchange through send() may take, from sending to the last byte of the answer.
// The transfer timeout of a request counts only silence, so a server that sends a byte now and then keeps
// it waiting for ever; the deadline ends it all the same, with a TransportError of code TimeoutError.
//
// Carried on the request itself; without one, the request's transfer timeout bounds the whole exchange as
// well, and a request without either gets defaultExchangeDeadline.
inline constexpr std::chrono::milliseconds defaultExchangeDeadline{120000};

void setExchangeDeadline(QNetworkRequest& request, std::chrono::milliseconds deadline);
std::chrono::milliseconds exchangeDeadline(const QNetworkRequest& request);

} // namespace quorvel
