/*
 * Runs the bench's form; the exit code is 0 whenever Protect returns.
 */
#include "Forms.h"
#include "Main.h"

int main()
{
    Application->Protect([] {
        Application->Initialize();
        Application->CreateForm(&Form1);
        Application->Run();
    });
    return 0;
}
