#pragma once

// A client speaking TDS byte by byte over a socket, for tests that must see or send exactly
// what the wire carries (attention replies, hostile packets, packet sizes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tds_builders.h"

namespace qts::testing {

struct server_reply
{
    std::vector<std::uint8_t> payload;
    std::vector<std::size_t> packet_sizes;
    std::uint16_t spid = 0;

    // The status of the DONE that ends the message (7.2+ layout).
    int final_done_status() const;
    bool has_token_message(std::int32_t number) const;
    bool has_byte_sequence(const std::vector<std::uint8_t> &seq) const;
};

class raw_tds_client
{
public:
    explicit raw_tds_client(int port);
    ~raw_tds_client();
    raw_tds_client(const raw_tds_client &) = delete;
    raw_tds_client &operator=(const raw_tds_client &) = delete;

    void send(std::uint8_t type, const std::vector<std::uint8_t> &payload, std::size_t chunk = 4088);
    void send_bytes(const std::vector<std::uint8_t> &bytes);
    void send_attention() { send_bytes({6, 1, 0, 8, 0, 0, 1, 0}); }
    void batch(const std::string &sql) { send(1, tds::testing::build_batch(sql)); }
    // The next whole message; nullopt when the server closed the connection.
    std::optional<server_reply> read_reply();
    // Half-closes the connection, then reads whatever the server still sends, up to limit
    // bytes, until it closes its side.
    void finish(std::size_t limit);
    // PRELOGIN and LOGIN7; the login reply.
    std::optional<server_reply> login(const tds::testing::login7_fields &fields);

private:
    bool read_exact(std::uint8_t *p, std::size_t n);
    int fd_ = -1;
};

} // namespace qts::testing
