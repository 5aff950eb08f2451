#pragma once

// A loopback relay between the program and the test server that can stop a client's request at
// an exact point of the TDS conversation: a fault (a KILL, a dead server) can then be placed
// between two batches of one run, which no timer can do reliably. New connections can be sent
// to another upstream port, so a restarted server is reached under the same address.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TFaultProxy
{
public:
    explicit TFaultProxy(int upstreamPort);
    ~TFaultProxy();
    TFaultProxy(const TFaultProxy &) = delete;
    TFaultProxy &operator=(const TFaultProxy &) = delete;

    int Port() const { return FPort; }
    // "127.0.0.1,PORT": the form a connection string's data source takes.
    std::string DataSource() const;

    // Connections accepted from now on are relayed to this port.
    void SetUpstream(int port);
    // Before the n-th SQL batch that any client sends from now on (1-based) reaches the server,
    // action runs on the relay's thread; the batch is passed on when it returns.
    void BeforeBatch(int n, std::function<void()> action);
    // How many armed actions have run to their end. Reading it also orders the actions' effects
    // before what the caller does next.
    int ActionsRun();

private:
    void AcceptLoop();
    void Relay(int client);
    // True when the packet starts a SQL batch that the armed action waits for.
    bool TakeArmedAction(std::function<void()> &action);

    int FListen = -1;
    int FPort = 0;
    int FStopPipe[2] = {-1, -1};
    std::atomic<int> FUpstreamPort;
    std::mutex FLock;
    int FBatchesToGo = 0;
    std::function<void()> FAction;
    int FActionsRun = 0;
    std::thread FAcceptor;
    std::vector<std::thread> FRelays; // joined by the acceptor's owner at destruction
};
