// Whether this is the test suite's short run of a bench (QM_BENCH_SHORT=1, read as bench_main.h's
// short_run reads it): each node bench then runs once on small pages, which shows it still works;
// its figures mean nothing.
export const shortRun = !!process.env.QM_BENCH_SHORT && process.env.QM_BENCH_SHORT !== "0";
