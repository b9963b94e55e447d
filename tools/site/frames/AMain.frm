<form id="search" action="<--CGI_PATH-->" method="get"><input type="hidden" name="C21COM" value="S"><input type="hidden" name="S21STN" value="1"><input type="hidden" name="S21P01" value="3"><input type="hidden" name="S21LOG" value="1">
<? '<input type="hidden" name="I21DBN" value="',&uf('+3H',v1005),'">',if p(v1016) then '<input type="hidden" name="LNG" value="',&uf('+3H',v1016),'">' fi ?>
<select name="S21P03" id="prefix"><option value="K=">~~Words~~</option><option value="A=">~~Author~~</option><option value="G=">~~Year~~</option></select>
<input type="text" name="S21STR" id="words" size="40">
<select name="S21CNR"><option>10</option><option>20</option><option>50</option></select>
<select name="S21SRW"><option value="">~~unsorted~~</option><option value="author">~~by author~~</option><option value="year">~~by year~~</option></select>
<button type="submit" id="go">~~Search~~</button>
</form>
<p class="hint">~~Words are looked for in titles, subjects, authors, publishers, years, ISBN and ISSN; accents may be left out (Muller finds Müller). Russian words are found with any ending; other words as they are typed (gardens does not find garden). A $ at the end of a word finds every word that begins so (gard$). Words between quotes are found next to each other ("silent garden").~~</p>
<p>~~Or browse the~~ <? '<a id="whole" href="<--CGI_PATH-->?C21COM=S&amp;I21DBN=',&uf('+3E',v1005),'&amp;S21SCAN_FULL=1&amp;S21STN=1&amp;S21CNR=10',if p(v1016) then '&amp;LNG=',&uf('+3E',v1016) fi,'">~~whole catalogue~~</a>.' ?></p>
