#pragma once

class OrvoEditor;
class OrvoProcessor;

// The meter's history as the window shows it while the demo phrase is sung into the processor:
// the phrase runs through the processor with its current settings, and the editor's timer reads
// the engine's sung and output notes at its own rate, so the picture shows what the preset does.
class DemoNotes
{
public:
    // Prepares the processor for the phrase (mono, at its rate), then sings into it until the
    // meter's history is full of it.
    static void sing (OrvoProcessor& processor, OrvoEditor& editor);
};
