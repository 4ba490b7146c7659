/*
 * Runs a set of wired audio modules block by block, carrying audio, values, MIDI and streaming
 * states from outputs to inputs. Adding a module or a wire only marks the plan stale; the next
 * call that needs it rebuilds the running order, each wire's delay and the buffer addresses. In a
 * block, each node first receives what its sources hold, then runs, then has its streaming changes
 * noted for the nodes that read it. A source later in the order still holds its previous block,
 * which is how cycles work, with one block of delay.
 */
#include "host/graph.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace ostra::host {

int Graph::nodeOf(AudioModule& module) {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].module == &module) return static_cast<int>(i);
    return -1;
}

// A module already present is left as it is, name included. Since connect adds both ends without a
// name of their own, a module that should have one must be added before it is wired.
void Graph::add(AudioModule& module, std::string name) {
    if (nodeOf(module) >= 0) return;
    Node n;
    n.module = &module;
    n.name = name.empty() ? module.info().id : std::move(name);
    nodes_.push_back(std::move(n));
    built_ = false;
}

// All checks come before the first add, so a refused wire leaves the graph as it was.
void Graph::connect(AudioModule& from, int32_t outputPin, AudioModule& to, int32_t inputPin) {
    const PinInfo* out = from.pin(outputPin);
    const PinInfo* in = to.pin(inputPin);
    if (!out || !out->isOutput()) throw GraphError("pin " + std::to_string(outputPin) + " of " + from.info().id + " is no output");
    if (!in || !in->isInput()) throw GraphError("pin " + std::to_string(inputPin) + " of " + to.info().id + " is no input");
    if (out->isAudio() != in->isAudio()) throw GraphError("an audio pin can only be wired to an audio pin");
    add(from);
    add(to);
    Wire w;
    w.from = nodeOf(from);
    w.to = nodeOf(to);
    w.outputPin = outputPin;
    w.inputPin = inputPin;
    // The output pin alone picks the kind; the check above only ensures that both ends are audio
    // or neither is.
    w.kind = out->isAudio() ? Kind::Audio : out->isMidi() ? Kind::Midi : Kind::Value;
    wires_.push_back(w);
    built_ = false;
}

namespace {

// Wire indices out of and into each node.
struct Adjacency {
    std::vector<std::vector<int>> next, back;
    Adjacency(size_t nodes, const std::vector<Graph::Ends>& wires) : next(nodes), back(nodes) {
        for (size_t i = 0; i < wires.size(); ++i) {
            // Two wires between the same nodes give two entries, matching runningOrder, which
            // counts a destination once per incoming wire.
            next[size_t(wires[i].first)].push_back(int(i));
            back[size_t(wires[i].second)].push_back(int(i));
        }
    }
};

}  // namespace

// Topological order by counting unplaced sources; among ready nodes the lowest index goes first,
// so the result is repeatable. With wires 0->1, 1->2 and 2->1, node 0 runs, then nothing is ready,
// so node 1 is forced and releases node 2: the order is 0, 1, 2, and the wire 2->1 points
// backwards.
std::vector<int> Graph::runningOrder(size_t n, const std::vector<Ends>& wires) {
    const Adjacency adj(n, wires);
    std::vector<int> waiting(n, 0);
    for (const Ends& w : wires) ++waiting[size_t(w.second)];
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    for (size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.push(int(i));
    std::vector<char> placed(n, 0);
    std::vector<int> order;
    order.reserve(n);
    // Only moves forward, because placed nodes stay placed; the searches for a node to force
    // therefore cost n steps in total.
    size_t firstLeft = 0;
    while (order.size() < n) {
        int v = -1;
        while (!ready.empty() && v < 0) {
            v = ready.top();
            ready.pop();
            if (placed[size_t(v)]) v = -1;
        }
        if (v < 0) {  // a cycle: the first node left runs next
            while (placed[firstLeft]) ++firstLeft;
            v = int(firstLeft);
        }
        placed[size_t(v)] = 1;
        order.push_back(v);
        for (int wi : adj.next[size_t(v)]) {
            const int u = wires[size_t(wi)].second;
            // A node forced out of a cycle is already placed when its remaining sources run, so it
            // must be skipped here or it would enter the order twice.
            if (!placed[size_t(u)] && --waiting[size_t(u)] == 0) ready.push(u);
        }
    }
    return order;
}

// Strongly connected parts (Kosaraju, without recursion).
std::vector<char> Graph::onCycle(size_t n, const std::vector<Ends>& wires) {
    const Adjacency adj(n, wires);
    std::vector<int> finish, part(n, -1);
    std::vector<char> seen(n, 0);
    for (size_t s = 0; s < n; ++s) {
        if (seen[s]) continue;
        std::vector<std::pair<int, size_t>> stack{{int(s), 0}};
        seen[s] = 1;
        while (!stack.empty()) {
            auto& [v, k] = stack.back();
            if (k < adj.next[size_t(v)].size()) {
                // The stored k is advanced before anything is pushed: push_back may move the stack
                // and leave the references v and k dangling, so neither may be used after it in
                // this pass.
                const int u = wires[size_t(adj.next[size_t(v)][k++])].second;
                if (!seen[size_t(u)]) {
                    seen[size_t(u)] = 1;
                    stack.push_back({u, 0});
                }
            } else {
                finish.push_back(v);
                stack.pop_back();
            }
        }
    }
    int parts = 0;
    // Taking nodes from last finished to first and following wires backwards keeps each walk
    // inside one part; another order could merge separate parts.
    for (auto it = finish.rbegin(); it != finish.rend(); ++it) {
        if (part[size_t(*it)] >= 0) continue;
        std::vector<int> stack{*it};
        part[size_t(*it)] = parts;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (int wi : adj.back[size_t(v)]) {
                const int u = wires[size_t(wi)].first;
                if (part[size_t(u)] < 0) {
                    part[size_t(u)] = parts;
                    stack.push_back(u);
                }
            }
        }
        ++parts;
    }
    std::vector<char> on(wires.size(), 0);
    for (size_t i = 0; i < wires.size(); ++i) on[i] = part[size_t(wires[i].first)] == part[size_t(wires[i].second)];
    return on;
}

// Returns the shortest way along wire k and back to its source, with the source at both ends. For
// wires 0->1, 1->2, 2->0 and k = 0, the search from 1 reaches 0 through 2, back is 0, 2, 1, and
// the result is 0, 1, 2, 0. A wire from a node to itself gives that node twice.
std::vector<int> Graph::wayRound(size_t n, const std::vector<Ends>& wires, size_t k) {
    const Adjacency adj(n, wires);
    const auto [from, to] = wires.at(k);
    // Breadth first from the wire's destination back to its source.
    std::vector<int> parent(n, -1);
    std::vector<int> queue{to};
    // The start is its own parent, which marks it as visited.
    parent[size_t(to)] = to;
    for (size_t q = 0; q < queue.size() && parent[size_t(from)] < 0; ++q)
        for (int wi : adj.next[size_t(queue[q])]) {
            const int u = wires[size_t(wi)].second;
            if (parent[size_t(u)] < 0) {
                parent[size_t(u)] = queue[q];
                queue.push_back(u);
            }
        }
    if (parent[size_t(from)] < 0) return {};  // not on a cycle
    std::vector<int> back{from};
    for (int v = from; v != to;) back.push_back(v = parent[size_t(v)]);
    std::vector<int> way{from};
    way.insert(way.end(), back.rbegin(), back.rend());
    return way;
}

// Keeps the order of wires_, so an index into the result, or into the flags of onCycle, is also an
// index into wires_.
std::vector<Graph::Ends> Graph::ends() const {
    std::vector<Ends> e;
    e.reserve(wires_.size());
    for (const Wire& w : wires_) e.emplace_back(w.from, w.to);
    return e;
}

// A message would go round a cycle through a MIDI wire every block, and
// with two wires into one input its count would double each time.
void Graph::refuseMidiCycles(const std::vector<Ends>& ends) const {
    const std::vector<char> on = onCycle(nodes_.size(), ends);
    for (size_t i = 0; i < wires_.size(); ++i) {
        // One MIDI wire on the cycle is enough to refuse it, even if the other wires carry audio
        // or values.
        if (wires_[i].kind != Kind::Midi || !on[i]) continue;
        std::string text;
        for (int v : wayRound(nodes_.size(), ends, i)) text += (text.empty() ? "" : " -> ") + nodes_[size_t(v)].name;
        throw GraphError("MIDI wires form a cycle: " + text);
    }
}

// Each node's outputs, each wire's delay, each node's value wires and its
// audio inputs with the wires summed into them.
void Graph::resolveWires(const std::vector<int>& position) {
    for (Node& node : nodes_) {
        node.valueWires.clear();
        node.audioInputs.clear();
        node.outputs.clear();
        // Buffer addresses are read here and reused for every block until the next build.
        for (const PinInfo& p : node.module->info().audioPins)
            if (p.isAudio() && p.isOutput()) node.outputs.push_back({p.id, node.module->output(p.id)});
    }
    for (size_t i = 0; i < wires_.size(); ++i) {
        Wire& w = wires_[i];
        // The source runs after its destination, or is the same node, so the destination reads the
        // source's previous block.
        w.delayed = position[size_t(w.from)] >= position[size_t(w.to)];
        Node& to = nodes_[size_t(w.to)];
        if (w.kind != Kind::Audio) {
            to.valueWires.push_back(int(i));
            continue;
        }
        const auto& outs = nodes_[size_t(w.from)].outputs;
        w.outIndex = int(std::find_if(outs.begin(), outs.end(), [&](const Output& o) { return o.pin == w.outputPin; }) - outs.begin());
        auto in = std::find_if(to.audioInputs.begin(), to.audioInputs.end(), [&](const AudioInput& a) { return a.pin == w.inputPin; });
        // The first wire into a pin creates its entry; the iterator is then taken anew, since
        // push_back may have moved the vector.
        if (in == to.audioInputs.end()) {
            to.audioInputs.push_back({w.inputPin, to.module->input(w.inputPin), {}, {}, false});
            in = to.audioInputs.end() - 1;
        }
        // wires and streaming grow together: slot k of both belongs to the same wire, and
        // deliverAudio relies on that.
        in->wires.push_back(int(i));
        in->streaming.push_back(0);
    }
}

void Graph::build() {
    // The MIDI check comes first, so when it throws, built_ stays false and the next call tries
    // again.
    const std::vector<Ends> e = ends();
    refuseMidiCycles(e);
    orderIndex_ = runningOrder(nodes_.size(), e);
    order_.clear();
    // The inverse of orderIndex_: the place in the running order of each node.
    std::vector<int> position(nodes_.size(), -1);
    for (size_t k = 0; k < orderIndex_.size(); ++k) {
        position[size_t(orderIndex_[k])] = int(k);
        order_.push_back(nodes_[size_t(orderIndex_[k])].module);
    }
    resolveWires(position);
    built_ = true;
}

const std::vector<AudioModule*>& Graph::order() {
    if (!built_) build();
    return order_;
}

bool Graph::isDelayed(size_t wire) {
    if (!built_) build();
    return wires_.at(wire).delayed;
}

void Graph::deliverAudio(AudioInput& in, AudioModule& to, int32_t frames) {
    float* dst = in.buffer;
    changes_.clear();
    for (size_t k = 0; k < in.wires.size(); ++k) {
        const Wire& w = wires_[size_t(in.wires[k])];
        const Node& src = nodes_[size_t(w.from)];
        const Output& out = src.outputs[size_t(w.outIndex)];
        const float* b = out.buffer;
        // What the source wrote in its last turn; a module left asleep
        // holds its output at the last sample it wrote.
        const int32_t have = src.processed ? std::min(src.lastFrames, frames) : 0;
        // After a 32-frame turn, a 64-frame block takes 32 samples and then repeats b[31]. If the
        // source slept, have is 0 and the whole block is that held sample.
        const float hold = src.lastFrames > 0 ? b[src.lastFrames - 1] : b[0];
        // The first wire overwrites the previous block's contents and the later ones add to it.
        if (k == 0) {
            std::copy(b, b + have, dst);
            std::fill(dst + have, dst + frames, hold);
        } else {
            for (int32_t i = 0; i < have; ++i) dst[i] += b[i];
            for (int32_t i = have; i < frames; ++i) dst[i] += hold;
        }
        if (!out.changed) continue;
        for (const SentStreaming& s : src.module->sentStreaming()) {
            if (s.pinId != w.outputPin) continue;
            // In time order, stable: insertion into the few of this block.
            auto at = changes_.end();
            while (at != changes_.begin() && (at - 1)->first > s.offset) --at;
            changes_.insert(at, {s.offset, {k, s.streaming}});
        }
    }
    // The input streams while at least one of its wires does. If two wires stream and one stops at
    // 10 and the other at 20, only the stop at 20 is queued. A start is passed on only when the
    // input was stopped.
    for (const auto& [offset, change] : changes_) {
        in.streaming[change.first] = change.second;
        const bool any = std::any_of(in.streaming.begin(), in.streaming.end(), [](char x) { return x != 0; });
        if (any && in.anyStreaming) continue;
        in.anyStreaming = any;
        // A delayed wire can bring an offset from a longer block: 50 becomes 31 when this block
        // has 32 frames.
        to.queueStreaming(in.pin, any, std::clamp(offset, 0, frames - 1));
    }
}

void Graph::deliver(Node& node, int32_t frames) {
    AudioModule& to = *node.module;
    for (int wi : node.valueWires) {
        Wire& w = wires_[size_t(wi)];
        const int32_t type = w.kind == Kind::Midi ? gmpi::EventMidi : gmpi::EventPinSet;
        int32_t carried = 0;
        for (const SentValue& v : nodes_[size_t(w.from)].module->sentValues()) {
            if (v.pinId != w.outputPin) continue;
            // The limit counts per wire and per block. Each message beyond it adds to dropped_,
            // but the wire warns only once.
            if (carried == kMaxMessagesPerWire) {
                ++dropped_;
                if (!w.warned) {
                    w.warned = true;
                    warnings_.push_back("the wire from " + nodes_[size_t(w.from)].name + " pin " + std::to_string(w.outputPin) +
                                        " to " + node.name + " pin " + std::to_string(w.inputPin) + " carried more than " +
                                        std::to_string(kMaxMessagesPerWire) + " messages into one block; the rest were dropped");
                }
                continue;
            }
            ++carried;
            to.queueRaw(type, w.inputPin, v.data, v.size, std::clamp(v.offset, 0, frames - 1));
        }
    }
    for (AudioInput& in : node.audioInputs) deliverAudio(in, to, frames);
}

void Graph::noteOutputs(Node& node) {
    // Cleared even for a node left asleep, or its readers would take an old change for a new one.
    for (Output& o : node.outputs) o.changed = false;
    if (!node.processed) return;
    for (const SentStreaming& s : node.module->sentStreaming())
        for (Output& o : node.outputs)
            if (o.pin == s.pinId) {
                o.streaming = s.streaming;
                o.changed = true;
            }
}

void Graph::processBlock(int32_t frames) {
    if (!built_) build();
    if (frames <= 0) return;
    for (int v : orderIndex_) {
        Node& node = nodes_[size_t(v)];
        // Delivery must come before the sleep test below, because a queued event is what wakes a
        // sleeping module.
        deliver(node, frames);
        AudioModule& m = *node.module;
        bool ran = true;
        if (processSleeping_) m.processBlock(frames);
        else ran = m.processBlockUnlessAsleep(frames);
        node.processed = ran;
        // Kept when the module slept, since its buffers still end at the last sample of that
        // earlier turn.
        if (ran) node.lastFrames = frames;
        noteOutputs(node);
    }
}

}  // namespace ostra::host
