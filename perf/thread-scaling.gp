# Draws the thread-scaling chart from report.py's --scaling figures:
#   gnuplot -e "data='thread-scaling.dat'; out='docs/thread-scaling.png'; mib=32" perf/thread-scaling.gp
set terminal pngcairo size 820,500 font "sans,10"
set output out
set title sprintf("Compressing %d MiB of real data at level 3: time against threads", mib)
set xlabel "threads"
set ylabel "seconds (log scale)"
set logscale y
set grid
set key top right
set xtics 1
plot data using 1:2 with linespoints pt 7 lw 2 title "TZLibThreadedCompressionStream, memory to memory", \
     data using 1:3 with linespoints pt 5 lw 2 title "TZLibThreadedCompressionStream, file to file", \
     data using 1:4 with linespoints pt 9 lw 2 title "pigz -p N -3 -z, file to file", \
     data using 1:5 with lines dt 2 lw 2 title "compress2 (one thread, one shot)"
