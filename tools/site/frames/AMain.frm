<form id="search" action="<--CGI_PATH-->" method="get">
<input type="hidden" name="C21COM" value="S">
<input type="hidden" name="I21DBN" value="<--DATABASE-->">
<input type="hidden" name="S21STN" value="1">
<input type="hidden" name="S21P01" value="1">
<input type="hidden" name="S21LOG" value="1">
<select name="S21P03"><option value="K=">Words</option><option value="A=">Author</option><option value="G=">Year</option></select>
<input type="text" name="S21STR" id="words" size="40">
<label><input type="checkbox" name="S21P02" value="1"> right truncation</label>
<select name="S21CNR"><option>10</option><option>20</option><option>50</option></select>
<select name="S21SRW"><option value="">unsorted</option><option value="author">by author</option><option value="year">by year</option></select>
<button type="submit" id="go">Search</button>
</form>
<p>Or browse the <a href="<--CGI_PATH-->?C21COM=S&amp;I21DBN=<--DATABASE-->&amp;S21SCAN_FULL=1&amp;S21STN=1&amp;S21CNR=10">whole catalogue</a>.</p>
