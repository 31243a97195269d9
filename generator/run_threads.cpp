/* run_threads.cpp -- one piece of work run on several threads at once (see
   run_threads.h). */
#include "generator/run_threads.h"

#include <thread>
#include <vector>

void run_threads(int count, const std::function<void()> &work)
{
    std::vector<std::thread> threads;
    for (int w = 1; w < count; w++)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
}
