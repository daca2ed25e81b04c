// The wizard face of the program: five pages over one ConversionJob.
#pragma once

struct ConversionJob;

// Creates the application object and the bold title font, shows the wizard for
// `job` and returns when it closes (Finish or Cancel). A conversion still running
// on the worker thread when the wizard closes is allowed to reach its next record
// check and to close its database before this returns. The result is the exit code.
int runWizard(ConversionJob& job, int argc, char** argv);
