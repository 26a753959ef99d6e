// sentence_assembler: received bytes cut into sentences, from a $ to its CR.
#pragma once

inline constexpr int sentence_limit = 511;

struct SentenceAssembler {
    char text[sentence_limit + 2];
    int count;
    bool started;  // a $ has been kept
    bool ended;    // its CR has been kept
};

// Takes one received byte. When it completes a sentence that may be
// decoded, returns that sentence, zero-terminated, valid until the next
// byte; otherwise null. Bytes before a $ and the LF after a CR are dropped;
// a $ inside a sentence is kept like any other character; a sentence over
// 511 bytes, or one holding a zero byte, is dropped.
const char* sentence_assembler_take(SentenceAssembler& assembler, char byte);
