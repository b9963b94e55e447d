<form id="search" action="cgitolma_64" method="get"><input type="hidden" name="C21COM" value="S"><input type="hidden" name="S21STN" value="1"><input type="hidden" name="S21P01" value="3"><input type="hidden" name="S21LOG" value="1">
<? '<input type="hidden" name="I21DBN" value="',&uf('+3H',v5),'">',if p(v16) then '<input type="hidden" name="LNG" value="',&uf('+3H',v16),'">' fi ?>
<? '<select name="S21P03" id="prefix">','<option value="K="',if v18 = 'K=' then ' selected' fi,'>~~Words~~</option>','<option value="A="',if v18 = 'A=' then ' selected' fi,'>~~Author~~</option>','<option value="G="',if v18 = 'G=' then ' selected' fi,'>~~Year~~</option>','</select>' ?>
<? if p(v17) or a(v6) then '<input type="text" name="S21STR" id="words" size="40" value="',&uf('+3H',v17),'">' else '<input type="text" name="S21All" id="words" size="40" value="',&uf('+3H',v6),'">' fi ?>
<? if p(v12) then '<input type="hidden" name="S21CNR" value="',&uf('+3H',v12),'">' fi ?>
<? '<select name="S21SRW">','<option value=""',if v14 = '' then ' selected' fi,'>~~unsorted~~</option>','<option value="author"',if v14 = 'author' then ' selected' fi,'>~~by author~~</option>','<option value="year"',if v14 = 'year' then ' selected' fi,'>~~by year~~</option>','</select>' ?>
<button type="submit" id="go">~~Search~~</button>
</form>
<? if a(v22) and val(v13) > 0 then '<p id="count">~~Found~~ <--TOTALRECS-->; ~~shown~~ <--BEGINRECS--> ~~to~~ <--ENDRECS-->.</p>' fi ?>
<? if p(v22) then '<p><a id="back" href="cgitolma_64?','C21COM=S&amp;I21DBN=',&uf('+3E',v5),if p(v17) then '&amp;S21STR=',&uf('+3E',v17),'&amp;S21P03=',&uf('+3E',v18),'&amp;S21P01=',&uf('+3E',v19),'&amp;S21LOG=1' fi,if p(v17) and p(v20) then '&amp;S21P02=',&uf('+3E',v20) fi,if a(v17) and p(v6) then '&amp;S21All=',&uf('+3E',v6) fi,if p(v15) then '&amp;S21SCAN_FULL=',&uf('+3E',v15) fi,if p(v12) then '&amp;S21CNR=',&uf('+3E',v12) fi,if p(v14) then '&amp;S21SRW=',&uf('+3E',v14) fi,if p(v16) then '&amp;LNG=',&uf('+3E',v16) fi,if p(v11) then '&amp;S21STN=',&uf('+3E',v11) fi,'">~~Back to the results~~</a></p>' fi ?>
<--SEARCHLIMIT-->
<div id="results">
<!RESULT>
</div>
<nav class="portions"<? if val(v13) = 0 or p(v22) then ' hidden' fi ?>>
<? if val(v11) > 1 then '<a id="previous" href="cgitolma_64?','C21COM=S&amp;I21DBN=',&uf('+3E',v5),if p(v17) then '&amp;S21STR=',&uf('+3E',v17),'&amp;S21P03=',&uf('+3E',v18),'&amp;S21P01=',&uf('+3E',v19),'&amp;S21LOG=1' fi,if p(v17) and p(v20) then '&amp;S21P02=',&uf('+3E',v20) fi,if a(v17) and p(v6) then '&amp;S21All=',&uf('+3E',v6) fi,if p(v15) then '&amp;S21SCAN_FULL=',&uf('+3E',v15) fi,if p(v12) then '&amp;S21CNR=',&uf('+3E',v12) fi,if p(v14) then '&amp;S21SRW=',&uf('+3E',v14) fi,if p(v16) then '&amp;LNG=',&uf('+3E',v16) fi,'&amp;S21STN=',f(val(v11) - val(v12),0,0),'">~~Previous~~ ',&uf('+3H',v12),'</a>' fi ?>
<? if val(v13) > val(v11) + val(v12) - 1 then '<a id="next" href="cgitolma_64?','C21COM=S&amp;I21DBN=',&uf('+3E',v5),if p(v17) then '&amp;S21STR=',&uf('+3E',v17),'&amp;S21P03=',&uf('+3E',v18),'&amp;S21P01=',&uf('+3E',v19),'&amp;S21LOG=1' fi,if p(v17) and p(v20) then '&amp;S21P02=',&uf('+3E',v20) fi,if a(v17) and p(v6) then '&amp;S21All=',&uf('+3E',v6) fi,if p(v15) then '&amp;S21SCAN_FULL=',&uf('+3E',v15) fi,if p(v12) then '&amp;S21CNR=',&uf('+3E',v12) fi,if p(v14) then '&amp;S21SRW=',&uf('+3E',v14) fi,if p(v16) then '&amp;LNG=',&uf('+3E',v16) fi,'&amp;S21STN=',f(val(v11) + val(v12),0,0),'">~~Next~~ ',&uf('+3H',v12),'</a>' fi ?>
<form id="sort" action="cgitolma_64" method="get">
<? '<input type="hidden" name="C21COM" value="S">','<input type="hidden" name="I21DBN" value="',&uf('+3H',v5),'">',if p(v17) then '<input type="hidden" name="S21STR" value="',&uf('+3H',v17),'">','<input type="hidden" name="S21P03" value="',&uf('+3H',v18),'">','<input type="hidden" name="S21P01" value="',&uf('+3H',v19),'">','<input type="hidden" name="S21LOG" value="1">' fi,if p(v17) and p(v20) then '<input type="hidden" name="S21P02" value="',&uf('+3H',v20),'">' fi,if a(v17) and p(v6) then '<input type="hidden" name="S21All" value="',&uf('+3H',v6),'">' fi,if p(v15) then '<input type="hidden" name="S21SCAN_FULL" value="',&uf('+3H',v15),'">' fi,if p(v12) then '<input type="hidden" name="S21CNR" value="',&uf('+3H',v12),'">' fi,if p(v16) then '<input type="hidden" name="LNG" value="',&uf('+3H',v16),'">' fi ?>
<input type="hidden" name="S21STN" value="1">
<? '<select name="S21SRW" id="sortkey">','<option value="author"',if v14 = 'author' then ' selected' fi,'>~~by author~~</option>','<option value="year"',if v14 = 'year' then ' selected' fi,'>~~by year~~</option>','</select>' ?>
<button type="submit" id="sortgo">~~Sort~~</button>
</form>
</nav>
