/*
 * Makes the run's transposition and tempo draws, one draw each from the generator's random source.
 */
#include "generator.h"

#include "output/midi_output.h"

namespace
{
constexpr int TRANSPOSITION_CHOICES = 12;
constexpr int LOWEST_TRANSPOSITION = -4;
} // namespace

void drawTransposition(Generator& generator)
{
    // A draw of 0 gives -4 and a draw of 11 gives +7.
    generator.transposition =
        generator.random.drawModulo(TRANSPOSITION_CHOICES) + LOWEST_TRANSPOSITION;
}

int drawTempo(Generator& generator)
{
    return tempoForChoice(generator.random.drawModulo(TEMPO_CHOICES));
}
